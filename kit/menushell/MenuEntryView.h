#pragma once

#include "kit/menubar/MenuModel.h"

#include <QWidget>

#include <functional>

// What the entry views need of the panel: its callbacks and the expanded submenus.
struct LMMenuEntryContext {
    // Runs a row as the panel does (closing first unless the row keeps it open).
    std::function<void(const LMMenuRow&)> act;
    // A switch changed: the panel reloads.
    std::function<void()> changed;
    // Whether a submenu is drawn open, and its header was clicked.
    std::function<bool(const QString& id)> isOpen;
    std::function<void(const QString& id)> flip;
    // The submenu whose header was just clicked open: its rows ease in.
    std::function<bool(const QString& id)> unfolding;
    // A search shows every submenu open; its headers then fold nothing away.
    bool searching = false;
};

// One entry of a panel model at a nesting depth: header, information line, row, switch, submenu, tiles,
// chart or separator.
class LMMenuEntryView final : public QWidget {
    Q_OBJECT

public:
    // The symbol an action row or tile draws: its own or its app's when it has either, else none.
    static std::optional<QString> icon(const LMMenuRow& row);
    // An action row's tool tip: only with a hint.
    static std::optional<QString> tip(const LMMenuRow& row);

    LMMenuEntryView(const LMMenuEntry& entry, const LMMenuEntryContext& context, int depth,
                    QWidget* parent = nullptr);

    // How long a submenu's rows take to fold out or away, easing out.
    static constexpr int foldMs = 150;
};
