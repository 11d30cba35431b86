#pragma once

#include "app/common/Nav.h"
#include "app/shell/RootView.h"

#include <memory>

// The real root view as the window shows it once set up: unlocked, on `tab`, at its smallest size.
// The settings are the test's own.
inline std::unique_ptr<RootView> shownRoot(Tab tab) {
    Nav::shared().setLocked(false);
    Nav::shared().setTab(tab);
    auto root = std::make_unique<RootView>();
    root->resize(760, 520);
    root->show();
    return root;
}
