#pragma once

// The pieces the look settings tabs share; private to the look settings.

#include "kit/components/Components.h"
#include "kit/looksettings/LookSettings.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

class Look;

// One tab's content: items of the settings column, 14 points apart.
class LMLookTab : public QWidget {
    Q_OBJECT

public:
    explicit LMLookTab(LMLookSettings& view);
    virtual void refresh() = 0;

protected:
    // A labelled row: label over control (compact), or label, spacer and a 220-point control.
    QWidget* row(QLabel* label, QWidget* control);
    void add(QWidget* item) { m_column->addWidget(item); }

    LMLookSettings& m_view;
    QVBoxLayout* m_column;
};

LMLookTab* lmThemesTab(LMLookSettings& view);
LMLookTab* lmColorTab(LMLookSettings& view);
LMLookTab* lmImageTab(LMLookSettings& view);
LMLookTab* lmTextTab(LMLookSettings& view);
LMLookTab* lmShapeTab(LMLookSettings& view);

// The colour tab's contrast line for the look shown in `tab`.
QString lmContrastText(const QWidget& tab);

// A clickable tile drawn by a function, of a fixed height.
class LMTile final : public QAbstractButton {
    Q_OBJECT

public:
    using Paint = std::function<void(QPainter&, const QRectF&, const LMTile&)>;
    LMTile(double height, Paint paint, QWidget* parent = nullptr);
    void setTileHeight(double height);
    QSize sizeHint() const override;
    bool selected = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_height;
    Paint m_paint;
};

// Tiles in equal columns: a fixed count, or as many as fit at `minWidth` each.
class LMTileGrid final : public QWidget {
    Q_OBJECT

public:
    LMTileGrid(int columns, double minWidth, int spacing, QWidget* parent = nullptr);
    void addTile(QWidget* tile);
    void clear();
    QList<QWidget*> tiles() const { return m_tiles; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnsFor(int width) const;
    void place();

    int m_columns;
    double m_minWidth;
    int m_spacing;
    QList<QWidget*> m_tiles;
};

// A picture's thumbnail of at most 240 pixels on its longer side; null when it does not decode. Kept
// while the file's path and modification time stay the same.
QImage lmThumbnail(const QString& pictureName);

// Texts in the look's caption sizes and colours.
QLabel* lmCaption(const QString& text, bool semibold = false);
void lmColour(QLabel* label, const QColor& colour);
