#pragma once

#include "kit/hub/Economy.h"
#include "kit/menubar/MenuModel.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace LMEconomy {

// The savings summary's drop-down entries: nothing without a summary; else its line, marked in its
// tone, and, when the board has an address, a row that hands it to `open`.
LMMenuEntries menuEntries(const QString& lang, const std::optional<LMEconomySummary>& summary, double now,
                          const std::function<void(const QUrl&)>& open);

// The tone of a summary's mark in a menu.
LMMenuTone menuTone(LMEconomySummary::Tone tone);

} // namespace LMEconomy
