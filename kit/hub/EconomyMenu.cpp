/*
 * Turns a savings summary into menu entries: a status line coloured by its tone, then a row that
 * opens the board when `pageURL` finds an address.
 */
#include "kit/hub/EconomyMenu.h"

namespace LMEconomy {

LMMenuTone menuTone(LMEconomySummary::Tone tone) {
    switch (tone) {
    case LMEconomySummary::Tone::good:
        return LMMenuTone::green;
    case LMEconomySummary::Tone::warn:
        return LMMenuTone::yellow;
    case LMEconomySummary::Tone::bad:
        return LMMenuTone::red;
    case LMEconomySummary::Tone::idle:
        break;
    }
    return LMMenuTone::gray;
}

LMMenuEntries menuEntries(const QString& lang, const std::optional<LMEconomySummary>& summary, double now,
                          const std::function<void(const QUrl&)>& open) {
    if (!summary) return {};
    LMMenuEntries entries;
    entries.push_back(LMMenuEntry::info(summary->line(lang, now), menuTone(summary->tone(now)),
                                        QStringLiteral("chart.line.downtrend.xyaxis"), true));
    // `file` is asked again here, so the fallback page is sought beside the currently configured
    // summary file, whichever file the summary came from.
    if (const std::optional<QUrl> url = pageURL(summary, file())) {
        LMMenuRow row;
        row.id = QStringLiteral("economy.open");
        row.title = phrase(lang, QStringLiteral("open"));
        row.symbol = QStringLiteral("arrow.up.right.square");
        row.enabled = true;
        row.keepOpen = false;
        // Captures copies, so the row can run after this call has returned. An empty `open` makes
        // it do nothing.
        row.run = [open, page = *url] {
            if (open) open(page);
        };
        entries.push_back(LMMenuEntry::action(std::move(row)));
    }
    return entries;
}

} // namespace LMEconomy
