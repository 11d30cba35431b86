#pragma once

class QLayout;

namespace LMLayout {

// Takes every item out of `layout` and the layouts inside it. Their widgets leave the widget tree at once
// (nothing finds or draws them any more) and are deleted once the event loop turns, since an emptying
// may start from one of their own buttons.
void clear(QLayout* layout);

} // namespace LMLayout
