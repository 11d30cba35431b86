#pragma once

#include "kit/menubar/MenuModel.h"

#include <QWidget>

#include <functional>

// What the entry views need of the panel: its callbacks, the expanded submenus and the row rules.
struct LMMenuEntryContext {
    // Runs a row as the panel does (closing first unless the row keeps it open).
    std::function<void(const LMMenuRow&)> act;
    // A switch changed: the panel reloads.
    std::function<void()> changed;
    // Whether a submenu is drawn open, and its header was clicked.
    std::function<bool(const QString& id)> isOpen;
    std::function<void(const QString& id)> flip;
    // The symbol a row draws and its tool tip; by default its own symbol and its hint.
    std::function<QString(const LMMenuRow&)> icon;
    std::function<std::optional<QString>(const LMMenuRow&)> tip;
    // Cleans a submenu's rows before they show; by default as they are.
    std::function<LMMenuEntries(const LMMenuEntries&)> normalized;
};

// One entry of a panel model at a nesting depth: header, information line, row, switch, submenu, tiles,
// chart or separator.
class LMMenuEntryView final : public QWidget {
    Q_OBJECT

public:
    LMMenuEntryView(const LMMenuEntry& entry, const LMMenuEntryContext& context, int depth,
                    QWidget* parent = nullptr);
};
