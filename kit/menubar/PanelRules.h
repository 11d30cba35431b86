#pragma once

#include "kit/menubar/MenuModel.h"

#include <QString>

#include <functional>
#include <optional>

// What the open panel decides about the app's own input events, before any window sees them, and the
// rules of its scrolling rows. Pure: the panel feeds in what it knows and carries out the verdict.
namespace LMPanelRules {

// One input event as the panel's watch sees it. Windows are compared by identity only; none stands for
// an event without a window, and two missing windows count as the same.
struct Event {
    enum class Kind { keyDown, mouseDown, other };
    Kind kind = Kind::other;
    bool escape = false;
    // The command modifier: Ctrl here.
    bool command = false;
    // The typed characters without modifiers.
    QString characters;
    const void* window = nullptr;
};

struct Verdict {
    enum class Kind {
        // The event goes on to its window.
        pass,
        // Swallowed; the search text is emptied and the panel stays open.
        clear,
        // Swallowed; the panel closes.
        close,
        // The panel closes and the event still goes on, so an outside click reaches its window.
        closeAndPass,
        // Swallowed; `row` runs: first the panel closes, unless the row keeps it open and reloads after.
        run,
    };
    Kind kind = Kind::pass;
    std::optional<LMMenuRow> row;
};

// `lookup` finds the enabled row a command key names in a freshly built model.
Verdict decide(const Event& event, bool open, const QString& query, const void* panelWindow,
               const void* anchorWindow,
               const std::function<std::optional<LMMenuRow>(const QString&)>& lookup);

// Where a scrolled list goes after its content changed: none to leave it alone (at the top, or within a
// point of the target), else the old offset held inside the new range.
std::optional<double> restoredOffset(double before, double documentHeight, double clipHeight, double current);

// The width the scrolling rows are laid out at: the content width, else the scroll view's, else 316.
double rowsWidth(double contentWidth, double scrollWidth);

// Whether the search bar shows: asked for, or 17 rows and more.
bool searchShown(bool searchable, int rowCount);

} // namespace LMPanelRules
