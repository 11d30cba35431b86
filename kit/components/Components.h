#pragma once

#include "kit/components/ComponentForms.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class QPainter;

// The kit's surface pieces and small controls. Each reads Look::shared() when it paints or lays out
// and follows the look's changes; sizes are points before the look's density, radius and text scale.

// Whether a widget draws in the dark appearance: its window colour is darker than middle grey.
bool lmIsDark(const QWidget* widget);
// Whether the look shows dark now: the scheme it names, else the application's, which the look sets
// before it tells of a change. What a view that follows the look reads while the palettes of the
// widgets around it may still be on their way.
bool lmLookIsDark();
// A rounded rectangle; Qt has no continuous corners, circular ones stand in.
QPainterPath lmRounded(const QRectF& rect, double radius);
// Calls `refresh` now and after every change of the shared look, for as long as `owner` lives.
void lmFollowLook(QWidget* owner, std::function<void()> refresh = {});

// The panel surface: a translucent fill, a contrast border and a highlight just inside it.
class LMPanelFill final : public QWidget {
    Q_OBJECT

public:
    explicit LMPanelFill(double radius, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, double radius, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
};

// Content padded by `padding` × density on a panel fill of radius 18 (panel) or 14 (card).
class LMPanel : public QWidget {
    Q_OBJECT

public:
    explicit LMPanel(QWidget* content, double padding = 12, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    LMPanel(QWidget* content, double padding, double radius, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
    double m_padding;
    double m_radius;
};

class LMCard final : public LMPanel {
    Q_OBJECT

public:
    explicit LMCard(QWidget* content, double padding = 12, QWidget* parent = nullptr);
};

// A titled group: the title upper-case in the dim colour over the content.
class LMSection final : public QWidget {
    Q_OBJECT

public:
    LMSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
};

// Where the desktop's blur would show: Linux gives applications no behind-window material, so this is
// the glass style's solid stand-in.
class LMVisualEffect final : public QWidget {
    Q_OBJECT

public:
    explicit LMVisualEffect(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The window background: the blur (or, for a snapshot, the synthetic desktop) under a glass palette,
// the look's picture, the palette's background colour and the accent tint.
class LMBackground final : public QWidget {
    Q_OBJECT

public:
    explicit LMBackground(QWidget* parent = nullptr);
    // `context` gives the appearance and the snapshot values.
    static void paint(QPainter& painter, const QRectF& rect, const QWidget* context);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol in the accent colour; a picture desaturated and multiplied by the accent.
QImage lmIcon(const QString& symbol, QSize size);
QImage lmToned(const QImage& picture);

// A label and a value on one baseline; the value can be selected.
class LMRow final : public QWidget {
    Q_OBJECT

public:
    LMRow(const QString& label, const QString& value, bool mono = false, QWidget* parent = nullptr);
    QLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_label;
    QLabel* m_value;
    bool m_mono;
};

// How a kit button draws: a painter a button takes and can swap at run time.
class LMButtonStyle {
public:
    virtual ~LMButtonStyle() = default;
    // The button's size for its label, in device-independent pixels.
    virtual QSize size(const QString& label) const = 0;
    virtual void paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
                       const QWidget* button) const = 0;
    // Room left around the shape for a shadow.
    virtual QMargins shadow() const { return {}; }
};

class LMPrimaryButtonStyle final : public LMButtonStyle {
public:
    QSize size(const QString& label) const override;
    void paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
               const QWidget* button) const override;
    QMargins shadow() const override { return {8, 6, 8, 10}; }
    // Opacity and shadow radius while pressed or released.
    static double opacity(bool pressed) { return pressed ? 0.75 : 1; }
    static double shadowRadius(bool pressed) { return pressed ? 2 : 8; }
};

class LMSecondaryButtonStyle final : public LMButtonStyle {
public:
    QSize size(const QString& label) const override;
    void paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
               const QWidget* button) const override;
};

// Any button style, drawn exactly as the one it wraps.
class AnyButtonStyle final : public LMButtonStyle {
public:
    explicit AnyButtonStyle(std::shared_ptr<const LMButtonStyle> style)
        : m_style(std::move(style)) {}
    QSize size(const QString& label) const override { return m_style->size(label); }
    void paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
               const QWidget* button) const override {
        m_style->paint(painter, rect, label, pressed, button);
    }
    QMargins shadow() const override { return m_style->shadow(); }

private:
    std::shared_ptr<const LMButtonStyle> m_style;
};

AnyButtonStyle lmPrimary();
AnyButtonStyle lmSecondary();

class LMButton final : public QAbstractButton {
    Q_OBJECT

public:
    LMButton(const QString& text, AnyButtonStyle style, QWidget* parent = nullptr);
    void setButtonStyle(AnyButtonStyle style);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    AnyButtonStyle m_style;
};

// A switch tinted in the accent colour.
class LMSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LMSwitch(QWidget* parent = nullptr);
    void setMini(bool mini);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_mini = false;
};

// A switch with a title and, when given, a subtitle in the dim colour.
class LMToggleRow final : public QWidget {
    Q_OBJECT

public:
    LMToggleRow(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
    bool isOn() const;
    void setOn(bool on);
    LMSwitch* toggle() const { return m_switch; }
    QLabel* subtitleLabel() const { return m_subtitle; }

signals:
    void toggled(bool on);

private:
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
    LMSwitch* m_switch;
};

// A glowing dot.
class LMStatusDot final : public QWidget {
    Q_OBJECT

public:
    LMStatusDot(const QColor& color, double size = 8, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    double m_size;
};

// Four bars, `level` of them filled.
class LMSignalBars final : public QWidget {
    Q_OBJECT

public:
    explicit LMSignalBars(int level, const std::optional<QColor>& color = std::nullopt,
                          QWidget* parent = nullptr);
    void setLevel(int level);
    QSize sizeHint() const override;
    // Bar i: its rectangle in a widget of this size hint, bottom aligned.
    static QRectF bar(int i, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_level;
    std::optional<QColor> m_color;
};

// A small text on a tinted rounded rectangle.
class LMChip final : public QWidget {
    Q_OBJECT

public:
    explicit LMChip(const QString& text, const std::optional<QColor>& color = std::nullopt,
                    QWidget* parent = nullptr);
    void setColor(const std::optional<QColor>& color);
    QSize sizeHint() const override;
    // The background tint's opacity for a contrast.
    static double soft(double contrast) { return contrast * 0.08 + 0.12; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<QColor> m_color;
};

// The animated "working" indicator in the accent colour: at most 15 frames a second from the clock,
// one still frame while the desktop turns animations off.
class LMWorking final : public QWidget {
    Q_OBJECT

public:
    explicit LMWorking(const std::optional<QString>& kind = std::nullopt, double size = 22,
                       QWidget* parent = nullptr);
    ~LMWorking() override;
    QSize sizeHint() const override;

    // One frame of a style at `t` seconds since 1 January 2001 over a canvas of `size`.
    static void draw(const QString& style, double t, QPainter& painter, QSizeF size, const QColor& colour);
    // The clock's time in those seconds.
    static double now();
    // Whether the desktop asks for no animation; a test may decide instead.
    static bool still();
    static void setStill(std::optional<bool> still);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<QString> m_kind;
    double m_size;
    std::unique_ptr<ClockTimer> m_tick;
};

// A look slider over a real range. It ignores the wheel, so every change comes from a press, a drag
// or a key.
class LMLookSlider final : public QSlider {
    Q_OBJECT

public:
    LMLookSlider(double low, double high, QWidget* parent = nullptr);
    double real() const;
    // Moves the handle without announcing it.
    void setReal(double value);
    // Leaves the track out, for a slider drawn over a band of its own.
    void setTrackHidden(bool hidden);

signals:
    void moved(double value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double m_low, m_high;
    bool m_trackHidden = false;
};

// `text` wrapped at `width` in `font` as a label wraps it, at most `maxLines` lines: the last one shown
// ends in "…" when the text goes on, so a line is never cut across. Empty for no width.
QStringList lmWrappedLines(const QString& text, const QFont& font, int width, int maxLines);

// A one-line text that gives way to its neighbours: cut with "…" when it is short of room, never
// cut inside a letter.
class LMElidedLabel final : public QLabel {
public:
    explicit LMElidedLabel(const QString& text, QWidget* parent = nullptr);
    // The text as drawn at the present width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-line text whose digits each stand centred in a cell as wide as the font's widest digit, so that
// a number keeps its width while its digits change, in any font and without the font's own features.
class LMDigitsLabel final : public QLabel {
    Q_OBJECT

public:
    explicit LMDigitsLabel(QWidget* parent = nullptr);
    // The width of a digit's cell in `font`.
    static double cell(const QFont& font);
    // The width `text` takes in `font` so drawn.
    static double textWidth(const QString& text, const QFont& font);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A segmented picker whose segments share the width it is given; exactly one segment is chosen, or
// none while the value matches no option.
class LMSegmented final : public QWidget {
    Q_OBJECT

public:
    explicit LMSegmented(const QStringList& options, QWidget* parent = nullptr);
    QStringList options() const { return m_options; }
    // Whether the segment's title, as drawn, has to be cut to fit.
    bool elides(int index) const;
    // The title as drawn, and the font it is drawn in.
    QString shownTitle(int index) const;
    QFont titleFont(int index) const;
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // Equal segments while every title fits; else each as wide as its title needs.
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The person chose segment `index`.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont chosenFont() const;
    // The segments' edges from the leading edge to the trailing one.
    QList<int> edges() const;

    QStringList m_options;
    int m_current = -1;
};
