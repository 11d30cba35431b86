/*
 * Tests a backup place and stores the repository password. A GitHub place is judged by its token
 * alone; any other needs the stored password, then a repository that ensureRepo accepts, and only
 * then is its saved record updated. A new or typed password counts as stored only once password()
 * reads the same text back.
 */
#include "app/backup/Engine.h"

#include "app/backup/Recovery.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"

QCoro::Task<Engine::TestResult> Engine::test(Place place) {
    if (place.kind == PlaceKind::github) {
        const auto [ok, text] = co_await GitHubPush::testToken();
        co_return TestResult{ok, text};
    }
    const std::optional<QString> pass = password();
    if (!pass) co_return TestResult{false, localized(QStringLiteral("Нужен ключ"))};
    if (std::optional<QString> error = co_await ensureRepo(place, *pass)) co_return TestResult{false, *error};

    const auto stored = [this](const QUuid& id) -> std::optional<Place> {
        for (const Place& p : m_settings.places)
            if (p.id == id) return p;
        return std::nullopt;
    };
    // Looked up after the wait, since the settings may have changed meanwhile; a place that is not
    // in them fails with an empty text.
    const std::optional<Place> saved = stored(place.id);
    if (!saved) co_return TestResult{false, QString()};
    co_await refreshUsage(*saved, *pass);
    updatePlace(place.id, [](Place& p) { p.lastError.reset(); });
    co_return TestResult{true, localized(QStringLiteral("Работает"))};
}

std::optional<QString> Engine::createPassword() {
    const std::optional<QString> phrase = Recovery::newPhrase();
    if (!phrase || !Keychain::set(*phrase, KeychainAccount::repositoryPassword)) return std::nullopt;
    if (password() != *phrase) return std::nullopt;
    return phrase;
}

std::optional<QString> Engine::normalizedPassword(const QString& entered) {
    const QString trimmed = entered.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Words are counted at blanks only, before anything is changed: a password of the person's own
    // (hyphen-joined words, lines, capitals) is kept as typed, or the repository would refuse it.
    if (trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 12) return trimmed;
    // Eleven words come back as typed apart from outer blanks; twelve or more are taken for a
    // recovery phrase.
    return Recovery::normalize(trimmed);
}

// Gives an error text or null; null also stands for a blank entry, which leaves the Keychain as it
// was.
std::optional<QString> Engine::usePassword(const QString& entered) {
    const std::optional<QString> value = normalizedPassword(entered);
    if (!value) return std::nullopt;
    if (!Keychain::set(*value, KeychainAccount::repositoryPassword) || password() != *value)
        return localized(QStringLiteral("Не удалось сохранить пароль в Связке ключей"));
    return std::nullopt;
}
