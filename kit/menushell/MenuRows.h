#pragma once

#include "kit/menubar/MenuModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class LMToggleRow;

// What one row button shows. `icon` is the symbol to draw, already chosen for the row; none draws an
// empty 18-point place at depth 0 (so titles line up) and nothing deeper.
struct LMMenuButtonContent {
    std::optional<QString> icon;
    QString title;
    std::optional<QString> pill;
    std::optional<LMMenuTone> tone;
    std::optional<QString> value;
    bool enabled = true;
    int depth = 0;
    std::optional<QString> chevron;
    std::optional<QString> hint;
    std::function<void()> run;
};

// The symbol a row draws: the given one when the symbol set has it, else "macwindow".
QString lmDrawnSymbol(const QString& symbol);

// A panel row that runs its action on a click: dimmed and inert when disabled, tinted while hovered.
class LMMenuButton final : public QWidget {
    Q_OBJECT

public:
    explicit LMMenuButton(LMMenuButtonContent content, QWidget* parent = nullptr);

    const LMMenuButtonContent& content() const { return m_content; }
    bool hovered() const { return m_hover; }
    // The fill behind the row: the accent at 0.2 while hovered and enabled, else none.
    QColor background(bool dark) const;
    void click();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LMMenuButtonContent m_content;
    bool m_hover = false;
};

// A panel row with a switch: reads the toggle's state each time it is built, and on a switch calls the
// toggle's setter before `changed`, so the rebuilt panel shows the new state.
class LMMenuToggleRow final : public QWidget {
    Q_OBJECT

public:
    LMMenuToggleRow(LMMenuToggle toggle, int depth, std::function<void()> changed, QWidget* parent = nullptr);

    LMToggleRow* row() const { return m_row; }
    bool hovered() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    LMMenuToggle m_toggle;
    std::function<void()> m_changed;
    LMToggleRow* m_row;
    bool m_hover = false;
};

// The panel's bottom line that opens the look settings; its accessible name is "lm-menu-look".
class LMMenuLookButton final : public QWidget {
    Q_OBJECT

public:
    explicit LMMenuLookButton(std::function<void()> run, QWidget* parent = nullptr);
    bool hovered() const { return m_hover; }
    void click();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_run;
    bool m_hover = false;
};

// One tile of a tile grid: a large icon over the title and value, dimmed and inert when disabled.
class LMMenuTile final : public QWidget {
    Q_OBJECT

public:
    // `icon` is the symbol chosen for the row, `tip` its tool tip.
    LMMenuTile(LMMenuRow row, QString icon, QString tip, std::function<void()> run,
               QWidget* parent = nullptr);

    const LMMenuRow& row() const { return m_row; }
    bool hovered() const { return m_hover; }
    // The accent at 0.2 while hovered and enabled, else the raised colour at 0.55.
    QColor background(bool dark) const;
    void click();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LMMenuRow m_row;
    QString m_icon;
    std::function<void()> m_run;
    bool m_hover = false;
};

// Rows as tiles, up to three a line; the last line keeps the tiles that are left.
class LMMenuTiles final : public QWidget {
    Q_OBJECT

public:
    LMMenuTiles(const QList<LMMenuRow>& rows, std::function<void(const LMMenuRow&)> act,
                std::function<QString(const LMMenuRow&)> icon, std::function<QString(const LMMenuRow&)> tip,
                QWidget* parent = nullptr);

    static int columns(qsizetype count);
    QList<LMMenuTile*> tiles() const { return m_tiles; }

private:
    QList<LMMenuTile*> m_tiles;
};
