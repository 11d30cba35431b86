#pragma once

#include "app/common/Nav.h"

class QWidget;

// The main window's screens, one per tab, each built anew when its tab is shown.
namespace Pages {

// The screen of `tab`, with its view state at its start.
QWidget* make(Tab tab, QWidget* parent = nullptr);
// What the window shows until setup is done.
QWidget* onboarding(QWidget* parent = nullptr);

} // namespace Pages
