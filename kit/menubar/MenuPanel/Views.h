#pragma once

class LMMenuStore;
class QWidget;

// The plain views a panel uses until it is given others.
namespace LMMenuViews {
QWidget* root(LMMenuStore* store, bool measure);
QWidget* rows(LMMenuStore* store);
} // namespace LMMenuViews
