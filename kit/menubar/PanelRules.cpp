/*
 * Decides, without touching any window, what an input event means for the open panel, and works
 * out the offset, width and search bar of its rows. The functions keep no state: all they know
 * comes in as arguments.
 */
#include "kit/menubar/PanelRules.h"

#include <algorithm>
#include <cmath>

namespace LMPanelRules {

Verdict decide(const Event& event, bool open, const QString& query, const void* panelWindow,
               const void* anchorWindow,
               const std::function<std::optional<LMMenuRow>(const QString&)>& lookup) {
    if (!open) return {};
    switch (event.kind) {
    case Event::Kind::keyDown:
        // With search text, the first Escape clears it and, once the query is empty, the next one
        // closes the panel.
        if (event.escape)
            return {query.isEmpty() ? Verdict::Kind::close : Verdict::Kind::clear, std::nullopt};
        if (event.command && !event.characters.isEmpty() && lookup) {
            // Unclaimed keys reach the search field, so its own editing shortcuts keep working.
            if (std::optional<LMMenuRow> row = lookup(event.characters))
                return {Verdict::Kind::run, std::move(row)};
        }
        return {};
    case Event::Kind::mouseDown:
        // The status button's own click handler opens and closes the panel.
        if (event.window == panelWindow || event.window == anchorWindow) return {};
        return {Verdict::Kind::closeAndPass, std::nullopt};
    case Event::Kind::other:
        return {};
    }
    return {};
}

std::optional<double> restoredOffset(double before, double documentHeight, double clipHeight,
                                     double current) {
    if (before <= 1) return std::nullopt;
    // Content shorter than the view gives a range of 0, not a negative one. With `before` 300, a
    // document of 500 and a view of 300, the target is 200.
    const double largest = std::max(documentHeight - clipHeight, 0.0);
    const double y = std::min(largest, before);
    if (std::abs(current - y) <= 1) return std::nullopt;
    return y;
}

double rowsWidth(double contentWidth, double scrollWidth) {
    if (contentWidth >= 20) return contentWidth;
    if (scrollWidth >= 20) return scrollWidth;
    return 316;
}

bool searchShown(bool searchable, int rowCount) {
    return searchable || rowCount >= 17;
}

} // namespace LMPanelRules
