#pragma once

#include "app/ui/ViewParts.h"

#include <QLabel>

// Ready-made texts of the key views, over the views' common ink labels.
namespace ViewText {

// A screen's title: large and bold.
QLabel* title(const QString& text, int pointSize = 22);
// A secondary explanation that wraps over as many lines as it needs.
InkLabel* secondary(const QString& text, bool small = false);
// One red caption line for a failure; hidden while empty.
InkLabel* failure();
// A headline-weight line.
QLabel* headline(const QString& text);

} // namespace ViewText
