#pragma once

#include <QSizePolicy>

class QLayout;

namespace LMLayout {

// Takes every item out of `layout` and the layouts inside it. Their widgets leave the widget tree at once
// (nothing finds or draws them any more) and are deleted once the event loop turns, since an emptying
// may start from one of their own buttons.
void clear(QLayout* layout);

// A size policy whose height follows the width it is given: what a wrapping text needs, since setting
// a policy drops the height-for-width that word wrap turned on.
QSizePolicy wrapping(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);

} // namespace LMLayout
