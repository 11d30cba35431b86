/*
 * Supplies the key vault's screen with its grouped list, the state of helper access, copying of a
 * value and the search for a key's uses. reload() reads the index and the bridge into members, and
 * the other methods answer from that snapshot. The index entries carry no values; copy() alone
 * fetches one from the Keychain, after the owner's check. Coroutines hold a QPointer to their
 * model and stop if it has been destroyed while they waited.
 */
#include "app/envvault/EnvModel.h"

#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvUsage.h"
#include "app/security/Lock.h"
#include "platform/Clock.h"
#include "platform/CodePoints.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

#include <QPointer>

#include <algorithm>

// The bridge is held by reference and must outlive the model.
EnvViewModel::EnvViewModel(SecretCopy copy, EnvBridge& bridge, QObject* parent)
    : QObject(parent)
    , m_copy(std::move(copy))
    , m_bridge(bridge) {}

void EnvViewModel::setUsage(std::optional<EnvEntry> entry) {
    m_usage = std::move(entry);
    emit changed();
}

QStringList EnvViewModel::groups() const {
    return groups(m_entries);
}

// Each group appears once, however many entries share it: entries in groups b, a, b give a, b.
QStringList EnvViewModel::groups(const QList<EnvEntry>& entries) {
    QStringList names;
    for (const EnvEntry& entry : entries)
        if (!names.contains(entry.group)) names.append(entry.group);
    std::sort(names.begin(), names.end(), codePointLess);
    return names;
}

// Returns a copy, which stays valid after reload() replaces the entries.
std::optional<EnvEntry> EnvViewModel::entry(const QString& name) const {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const EnvEntry& e) { return e.name == name; });
    if (found == m_entries.end()) return std::nullopt;
    return *found;
}

// The dots are a fixed text, so they say nothing about the value's length. The date is when the
// key was added, not when its value was last replaced.
QString EnvViewModel::caption(const EnvEntry& entry, const QDateTime& now, bool russian) {
    QString text = QStringLiteral("••••••  ·  ") + localized(QStringLiteral("Добавлено"), russian) +
                   QLatin1Char(' ') + relativeDate(entry.added, now, russian);
    if (entry.docSection) text += QStringLiteral("  ·  ") + *entry.docSection;
    return text;
}

QString EnvViewModel::accessText() const {
    return m_open ? localized(QStringLiteral("Доступ помощникам открыт до выхода из Аркела"))
                  : localized(QStringLiteral("Доступ помощникам закрыт — первый запрос спросит Touch ID"));
}

QString EnvViewModel::accessSymbol() const {
    return m_open ? QStringLiteral("lock.open") : QStringLiteral("lock");
}

void EnvViewModel::reload() {
    m_entries = EnvStore::load();
    m_open = m_bridge.isOpen();
    // This override works only with the test Keychain service. A name that is not in the index
    // leaves no usage entry set.
    if (Keychain::isTestService() && qEnvironmentVariableIsSet("ARKEL_OPEN_USAGE"))
        m_usage = entry(qEnvironmentVariable("ARKEL_OPEN_USAGE"));

    const QDateTime now = Clock::shared().now();
    QList<ListSection> sections;
    // groups() reads m_entries, so the load above has to come first. Within a group the rows keep
    // the order of the index.
    for (const QString& group : groups()) {
        ListSection section{group, {}};
        for (const EnvEntry& e : std::as_const(m_entries))
            if (e.group == group) section.rows.append({e.name, e.name, caption(e, now, isRussian())});
        sections.append(std::move(section));
    }
    m_list.setSections(std::move(sections));
    emit changed();
}

void EnvViewModel::closeAccess() {
    m_bridge.close();
    m_open = false;
    emit changed();
}

void EnvViewModel::setMessage(std::optional<QString> message) {
    m_message = std::move(message);
    // Counts clearings as well as new texts, so a delayed callback can tell whether its own
    // message is still the current one.
    ++m_messageCount;
    emit changed();
}

// The entry is taken by value because the coroutine is suspended during the owner's check, when a
// reference could lose its object.
QCoro::Task<> EnvViewModel::copy(EnvEntry entry) {
    const QPointer<EnvViewModel> self(this);
    if (!co_await Lock::unlock(localized(QStringLiteral("Скопировать ключ")), true)) co_return;
    if (!self) co_return;

    std::optional<QByteArray> bytes = Keychain::getData(EnvStore::account(entry.name));
    if (!bytes) {
        setMessage(
            fillPlaceholders(localized(QStringLiteral("Значения нет в Связке ключей: %@")), {entry.name}));
        co_return;
    }
    const std::optional<QString> text = strictUtf8(*bytes);
    // Wiped before the text check, so the early return for non-text files does not skip it.
    Crypto::wipe(*bytes);
    if (!text) {
        setMessage(fillPlaceholders(
            localized(QStringLiteral("Файл не текстовый — возьмите его командой arkel env-get %@")),
            {entry.name}));
        co_return;
    }
    // The number the message set below will get. If the count is 4, that message becomes number 5,
    // and the callback clears it only while the count is still 5; a later message makes it 6 and
    // is left standing.
    const quint64 mine = m_messageCount + 1;
    m_copy(*text, [self, mine] {
        if (self && self->m_messageCount == mine) self->setMessage(std::nullopt);
    });
    setMessage(localized(QStringLiteral("Скопировано")) + QStringLiteral(": ") + entry.name +
               QStringLiteral(". ") +
               localized(QStringLiteral("Буфер обмена очистится сам через 60 секунд.")));
}

EnvUsageModel::EnvUsageModel(EnvEntry entry, QObject* parent)
    : QObject(parent)
    , m_entry(std::move(entry)) {}

QString EnvUsageModel::title() const {
    return fillPlaceholders(localized(QStringLiteral("Где используется: %@")), {m_entry.name});
}

std::optional<QString> EnvUsageModel::source() const {
    if (!m_entry.source) return std::nullopt;
    return Paths::abbreviateHome(*m_entry.source);
}

// The result waits in a local until the model is known to exist; until then m_files keeps what it
// held before.
QCoro::Task<> EnvUsageModel::search() {
    const QPointer<EnvUsageModel> self(this);
    QStringList found = co_await EnvUsage::find(m_entry.name);
    if (!self) co_return;
    m_files = std::move(found);
    emit changed();
}
