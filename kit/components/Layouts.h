#pragma once

#include <QLayout>
#include <QList>
#include <QSizePolicy>

namespace LMLayout {

// Takes every item out of `layout` and the layouts inside it. Their widgets leave the widget tree at once
// (nothing finds or draws them any more) and are deleted once the event loop turns, since an emptying
// may start from one of their own buttons.
void clear(QLayout* layout);

// A size policy whose height follows the width it is given: what a wrapping text needs, since setting
// a policy drops the height-for-width that word wrap turned on.
QSizePolicy wrapping(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);

} // namespace LMLayout

// A flow of its children at their ideal sizes, left to right, wrapping onto lines `spacing` apart.
class LMWrapRow : public QLayout {
public:
    explicit LMWrapRow(int spacing, QWidget* parent = nullptr);
    ~LMWrapRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_gap;
};
