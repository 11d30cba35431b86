/*
 * Drives the keys page: it lists the key files found in the source folders, starts a backup and
 * restores keys from a chosen place. The static form turns a state and a set of inputs into what
 * the page shows, and the other form feeds it the engine's present values. Each action changes the
 * state and emits changed, after which the page can ask for a fresh form. The long steps are
 * coroutines that check the model still exists after each wait.
 */
#include "app/keys/KeysModel.h"

#include "app/backup/Engine.h"
#include "app/backup/KeyVault.h"
#include "app/common/L10n.h"
#include "app/security/Lock.h"
#include "platform/Background.h"
#include "platform/Paths.h"

#include <QPointer>

namespace {

QString hint() {
    return localized(QStringLiteral("Недостающие ключи вернутся на свои места, отличающиеся — лягут рядом. "
                                    "Ничего не затирается."));
}

} // namespace

KeysModel::Form KeysModel::form(const State& state, const Inputs& inputs) {
    Form f;
    // Until the first walk ends the count is unknown, and statusLine shows "…" instead of a
    // number; a finished walk without finds shows 0.
    f.status = statusLine(state.files ? std::optional<qsizetype>(state.files->size()) : std::nullopt,
                          inputs.lastKeysRun);
    if (state.files)
        for (const QString& path : *state.files)
            f.paths.append(shortPath(path, inputs.home));
    for (const Place& place : inputs.places) {
        if (state.placeId && place.id == *state.placeId && f.placeIndex < 0)
            f.placeIndex = int(f.places.size());
        f.places.append({title(place.kind), place.id});
    }
    // A backup waits for the engine to be idle and needs a place to go; a restore depends on this
    // model's own `busy` flag instead.
    f.backupEnabled = !inputs.running && !inputs.places.isEmpty();
    f.restoreEnabled = state.placeId.has_value() && !state.busy;
    f.spinner = state.busy;
    f.note = state.message.value_or(hint());
    return f;
}

QString KeysModel::statusLine(std::optional<qsizetype> count, const std::optional<QDateTime>& lastKeysRun) {
    const QString number = count ? QString::number(*count) : QStringLiteral("…");
    return localized(QStringLiteral("Найдено")) + QStringLiteral(": ") + number + QStringLiteral(" · ") +
           localized(QStringLiteral("Последние копии")) + QStringLiteral(": ") + relativeDate(lastKeysRun);
}

// With home "/Users/a/", the path "/Users/a/k" becomes "~/k", while "/Users/ab/k" stays whole
// because the character after the root is not a slash. A home of "/" is stripped to nothing, and
// the path is returned unchanged.
QString KeysModel::shortPath(const QString& path, const QString& home) {
    QString root = home;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty() || !path.startsWith(root)) return path;
    if (path.size() == root.size()) return QStringLiteral("~");
    if (path.at(root.size()) != QLatin1Char('/')) return path;
    return QLatin1Char('~') + path.mid(root.size());
}

KeysModel::KeysModel(QObject* parent)
    : QObject(parent) {
    Engine& engine = Engine::shared();
    connect(&engine, &Engine::settingsChanged, this, &KeysModel::changed);
    connect(&engine, &Engine::runningChanged, this, &KeysModel::changed);
}

KeysModel::Form KeysModel::form() const {
    const Engine& engine = Engine::shared();
    return form(m_state,
                {engine.resticPlaces(), engine.running(), engine.settings().lastKeysRun, Paths::home()});
}

QCoro::Task<> KeysModel::show() {
    const QPointer<KeysModel> self(this);
    const QList<Source> sources = Engine::shared().settings().sources;
    // The walk has its own copy of the sources, so later changes to the settings do not reach it.
    const auto walk = [sources] { return KeyVault::findFiles(sources); };
    const QStringList files = co_await Background::run(walk);
    if (!self) co_return;
    m_state.files = files;
    // Picks the first place just when none is chosen, so showing the page again keeps the user's
    // choice.
    if (!m_state.placeId) {
        const QList<Place> places = Engine::shared().resticPlaces();
        if (!places.isEmpty()) m_state.placeId = places.first().id;
    }
    emit changed();
}

void KeysModel::choose(const std::optional<QUuid>& placeId) {
    // Cleared first and set again on a match, so an id the engine does not know leaves no place
    // chosen.
    m_state.placeId.reset();
    if (placeId)
        for (const Place& place : Engine::shared().resticPlaces())
            if (place.id == *placeId) m_state.placeId = placeId;
    emit changed();
}

void KeysModel::backUp() {
    // Without a folder to back up the run would do nothing: say what is missing instead.
    if (Engine::shared().runSources({SourceKind::code, SourceKind::files}).isEmpty()) {
        m_state.message = localized(QStringLiteral("Сначала выберите папки в «Что копировать»"));
        emit changed();
        return;
    }
    // The task keeps itself alive until it ends.
    (void)Engine::shared().backup({SourceKind::code, SourceKind::files}, true);
}

QCoro::Task<> KeysModel::restore() {
    // `busy` is set below before the first wait, so a second press during the prompt or the
    // restore ends here.
    if (!m_state.placeId || m_state.busy) co_return;
    std::optional<Place> chosen;
    for (const Place& place : Engine::shared().resticPlaces())
        if (place.id == *m_state.placeId) {
            // A copy, as it is used after the waits, when the engine's list may have changed.
            chosen = place;
            break;
        }
    if (!chosen) co_return;
    const std::optional<QString> password = Engine::password();
    // Both checks come before `busy` is set, so leaving here cannot keep the button disabled.
    if (!password) co_return;

    const QPointer<KeysModel> self(this);
    m_state.busy = true;
    emit changed();
    const QString reason = localized(QStringLiteral("Вернуть все ключи"));
    const bool granted = co_await Lock::unlock(reason, true);
    if (!self) co_return;
    // A refusal skips the restore and leaves the message as it was.
    if (granted) {
        const Result<KeyVault::RestoreReport> report = co_await KeyVault::restoreAll(*chosen, *password);
        if (!self) co_return;
        if (report.ok())
            m_state.message = fillPlaceholders(
                localized(QStringLiteral("Возвращено: %d, уже на месте: %d, положено рядом: %d")),
                {QString::number(report->restored), QString::number(report->same),
                 QString::number(report->renamed)});
        else
            m_state.message = localized(QStringLiteral("Ошибка")) + QStringLiteral(": ") + report.error();
    }
    // Reached after success, error and refusal alike, so the restore button works again each time.
    m_state.busy = false;
    emit changed();
}
