#pragma once

#include "kit/look/Look.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class LMSwitch;
class QLabel;
class QVariantAnimation;

// Snapshot rendering: a host that renders views into pictures sets the dynamic properties "lmSnapshot"
// (a flag), "lmSnapshotWall" (a text) and "lmScheme" ("light" or "dark") on the tree it renders; every
// widget reads them from the nearest ancestor, itself included, that sets them. A tree with a scheme
// draws in it whatever the look's theme, so one picture needs no change of the app's look.
bool lmSnapshot(const QWidget* widget);
QString lmSnapshotWall(const QWidget* widget);
std::optional<LMColorScheme> lmSnapshotScheme(const QWidget* widget);

// A picture blurred with a Gaussian of half the radius, opaque at its edges.
QImage lmBlurred(const QImage& picture, double radius);

// Gives a tree the look's font, tint, control size (the dynamic property "lmControlSize") and colour
// scheme, and on request puts the look's background behind it; follows every change of the look. A
// given `scheme` stands in place of the look's, for a window its host draws light or dark.
void lmLook(QWidget* widget, bool background, std::optional<LMColorScheme> scheme = std::nullopt);

// The synthetic desktop a snapshot shows in place of the live blur: a wallpaper ("white", "black", or
// a gradient with two soft circles) under the glass tint.
class LMSnapshotDesktop final : public QWidget {
    Q_OBJECT

public:
    explicit LMSnapshotDesktop(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, bool dark, const QString& wall);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small sample window in the current look: title bar, text, chip, buttons and a switch.
class LMLookPreview final : public QWidget {
    Q_OBJECT

public:
    explicit LMLookPreview(QWidget* parent = nullptr);
    LMSwitch* sampleSwitch() const { return m_switch; }
    // A change of the text scale eases out over 0.15 s.
    QVariantAnimation* textAnimation() const { return m_animation; }
    QLabel* bodyLabel() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setFonts();

    LMSwitch* m_switch;
    QLabel* m_title;
    QLabel* m_body;
    QLabel* m_dim;
    QVariantAnimation* m_animation;
    double m_shownScale;
};
