#include "kit/menushell/Onboarding.h"

#include "platform/Defaults.h"

LMOnboardingPage::LMOnboardingPage(QString symbol, QString title, QString text)
    : id(QUuid::createUuid())
    , symbol(std::move(symbol))
    , title(std::move(title))
    , text(std::move(text)) {}

namespace LMOnboarding {

QString key(const QString& app) {
    return QStringLiteral("lm.onboarded.") + app;
}

bool needed(const QString& app, const Defaults& defaults) {
    const std::optional<Defaults::Value> value = defaults.object(key(app));
    const bool* seen = value ? std::get_if<bool>(&*value) : nullptr;
    return !(seen && *seen);
}

void done(const QString& app, Defaults& defaults) {
    // A store that cannot be written shows the pages again next time; nothing more to do about it.
    (void)defaults.setBool(key(app), true);
}

void reset(const QString& app, Defaults& defaults) {
    (void)defaults.remove(key(app));
}

} // namespace LMOnboarding
