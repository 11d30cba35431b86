#include "kit/components/Layouts.h"

#include <QLayout>
#include <QWidget>

namespace LMLayout {

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

QSizePolicy wrapping(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(true);
    return policy;
}

} // namespace LMLayout
