/*
 * Keeps the list of environment keys in a JSON index, with their values in the Keychain, and finds
 * which part of a notes document mentions a key. Reading yields a state, the entries and a reason;
 * where the index is damaged or cannot be read, the Keychain's account names stand in for it. To
 * change the list, Writer::begin takes a lock and loads the entries, put stores a value and then
 * edits the list it is given, and Writer::save writes the whole list back. Until that save, the
 * file still has the old list.
 */
#include "app/envvault/EnvStore.h"

#include "app/envvault/EnvVault/Internal.h"

#include "app/common/Keychain.h"
#include "app/common/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The entries of an index file's bytes; none when they do not decode.
std::optional<QList<EnvEntry>> decodeIndex(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // An empty file is a parse error too, so it counts as damaged, while "[]" is a valid index
    // with no entries.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QList<EnvEntry> entries;
    for (const QJsonValue& item : doc.array()) {
        std::optional<EnvEntry> entry = envEntryFromJson(item);
        // One bad item fails the whole index; skipping it would pass a shortened list off as the
        // full one, and the next save would drop that key.
        if (!entry) return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

// Works on whole code points, so letters of other scripts, Cyrillic among them, count as part of a
// word.
bool isWordCharacter(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

// The code point that ends just before `at`, or a space at the start.
char32_t before(const QString& text, qsizetype at) {
    // A space is no word character, so a name at the very start of the line counts as standing
    // alone.
    if (at <= 0) return U' ';
    const QChar low = text.at(at - 1);
    if (low.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), low);
    return low.unicode();
}

// The code point that starts at `at`, or a space at the end.
char32_t after(const QString& text, qsizetype at) {
    if (at >= text.size()) return U' ';
    const QChar high = text.at(at);
    if (high.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(at + 1));
    return high.unicode();
}

// `line` holds `name` with neither a letter, a number nor "_" right before or after it.
bool mentions(const QString& line, const QString& name) {
    // An empty name would match at every position without moving `from` on, and the loop below
    // could run forever.
    if (name.isEmpty()) return false;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(name, from, Qt::CaseSensitive);
        if (at < 0) return false;
        const qsizetype end = at + name.size();
        // For "KEY" in "MY_KEY KEY" the match at 3 fails because of the "_" before it; the search
        // goes on from 6 and the match at 7 passes.
        if (!isWordCharacter(before(line, at)) && !isWordCharacter(after(line, end))) return true;
        from = end;
    }
}

} // namespace

namespace EnvStore {

// Takes 1 to 128 ASCII letters, digits and underscores, not starting with a digit: "A1" passes,
// "1A" does not. The test runs on UTF-8 bytes, so a letter outside ASCII fails on its first byte.
bool validName(const QString& name) {
    if (name.isEmpty()) return false;
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() > 128) return false;
    for (const char c : bytes) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_') return false;
    }
    return !(bytes.front() >= '0' && bytes.front() <= '9');
}

// fromKeychain undoes this by cutting the same prefix off; the two have to change together.
QString account(const QString& name) {
    return KeychainAccount::envKeyPrefix + name;
}

QString indexPath() {
    return Store::dir() + QStringLiteral("/env.json");
}

// Drops the state: a damaged or unreadable index looks like an empty list here. A caller that must
// tell them apart needs read or known.
QList<EnvEntry> load() {
    Index index = read();
    return std::move(index.entries);
}

Index read() {
    FileContents file = readRegularFile(indexPath(), kIndexLimit);
    switch (file.status) {
    case FileContents::Status::Missing:
        return {};
    case FileContents::Status::NotRegular:
    case FileContents::Status::Unreadable:
    case FileContents::Status::TooLarge:
        return {Index::State::unreadable, {}, std::move(file.error)};
    case FileContents::Status::Read:
        break;
    }
    // Bytes that were read but do not decode are damaged, not unreadable: Writer::begin makes the
    // same split, rebuilding from the Keychain in the first case and refusing in the second.
    std::optional<QList<EnvEntry>> entries = decodeIndex(file.data);
    if (!entries) return {Index::State::damaged, {}, QStringLiteral("not a list of keys")};
    return {Index::State::read, std::move(*entries), {}};
}

// A missing index is an answer in itself, an empty list, and the Keychain is not asked. `locked`
// is written just on the fallback path, so the caller has to give it a value first.
QList<EnvEntry> known(bool* locked) {
    Index index = read();
    switch (index.state) {
    case Index::State::missing:
    case Index::State::read:
        return std::move(index.entries);
    case Index::State::damaged:
    case Index::State::unreadable:
        break;
    }
    // The index only lists what the Keychain holds: without it, the Keychain's own list still tells
    // which keys exist. The index is left as it is; an import keeps it aside.
    reportDamaged(indexPath(), index.reason, std::nullopt);
    // A Keychain that cannot be listed also ends as an empty list; `locked` is what sets a locked
    // one apart.
    return fromKeychain(locked).value_or(QList<EnvEntry>());
}

// Rebuilds entries from account names alone. Group, source and section cannot be recovered and
// stay empty, the kind is set to value, and both dates become the present moment.
std::optional<QList<EnvEntry>> fromKeychain(bool* locked) {
    std::optional<SecretStore::Error> why;
    const std::optional<QStringList> accounts = Keychain::accounts(&why);
    if (locked) *locked = why && why->kind == SecretStore::Failure::Locked;
    if (!accounts) return std::nullopt;
    const QString& prefix = KeychainAccount::envKeyPrefix;
    const QDateTime now = wholeSecond(Clock::shared().now());
    QList<EnvEntry> entries;
    for (const QString& account : *accounts) {
        // The name is cut out before the prefix is tested; for a foreign account it is
        // meaningless, and the condition below drops it.
        const QString name = account.mid(prefix.size());
        if (account.startsWith(prefix) && validName(name))
            entries.append(
                EnvEntry{name, QString(), EnvEntry::Kind::value, now, now, std::nullopt, std::nullopt});
    }
    std::sort(entries.begin(), entries.end(),
              [](const EnvEntry& a, const EnvEntry& b) { return a.name < b.name; });
    return entries;
}

// Sorts a copy by name, so the caller's order stays as it was and the file does not depend on the
// order of insertion. It takes no lock itself; Writer::save runs it while the Writer holds one.
bool save(const QList<EnvEntry>& entries) {
    QList<EnvEntry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const EnvEntry& a, const EnvEntry& b) { return a.name < b.name; });
    QJsonArray array;
    for (const EnvEntry& entry : std::as_const(sorted)) {
        // A date without a text would make the whole index unreadable.
        if (!entry.added.isValid() || !entry.updated.isValid()) return false;
        array.append(toJson(entry));
    }
    // The write returns a value on failure, hence the negation. Mode 0600 lets the owner alone
    // read and write the file.
    return !writeFileAtomically(indexPath(), Json::write(array, Json::Pretty), 0600).has_value();
}

// Changes the Keychain and the given list, not the index file, so the caller saves afterwards. The
// Keychain is written first: when that fails, the list still describes what was there before.
Outcome put(QList<EnvEntry>& entries, const QString& name, const QByteArray& value, EnvEntry::Kind kind,
            const QString& group, const std::optional<QString>& source, const std::optional<QString>& section,
            bool replace, Keychain::Batch* keychain) {
    const QString item = account(name);
    const auto getData = [&] { return keychain ? keychain->getData(item) : Keychain::getData(item); };
    const auto setData = [&] {
        return keychain ? keychain->setData(value, item) : Keychain::setData(value, item);
    };
    // Whole seconds: what the index keeps of it.
    const QDateTime now = wholeSecond(Clock::shared().now());
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const EnvEntry& entry) { return entry.name == name; });
    if (found != entries.end()) {
        const std::optional<QByteArray> stored = getData();
        // An equal value still takes the new group and source, so the list may need saving after
        // `same` as well. The `updated` date stays, since the value did not change.
        if (stored && *stored == value) {
            found->group = group;
            found->source = source;
            if (section) found->docSection = section;
            return Outcome::same;
        }
        // Reached when the values differ and also when the stored one could not be fetched;
        // without `replace` both are a conflict and nothing is changed.
        if (!replace) return Outcome::conflict;
        if (!setData()) return Outcome::failed;
        found->kind = kind;
        found->group = group;
        found->updated = now;
        found->source = source;
        // A section that was not found this time leaves the earlier one in place.
        if (section) found->docSection = section;
        return Outcome::updated;
    }
    if (!setData()) return Outcome::failed;
    entries.append(EnvEntry{name, group, kind, now, now, source, section});
    return Outcome::added;
}

QString docFile() {
    if (qEnvironmentVariableIsSet("ARKEL_DOC_FILE")) return qEnvironmentVariable("ARKEL_DOC_FILE");
    return Paths::home() + QStringLiteral("/Projects/axis-kit/ДОСТУПЫ.md");
}

QString document() {
    // 16 shifted left by 20 bits is 16,777,216 bytes, or 16 MiB. A larger document, like one that
    // is missing or not valid UTF-8, gives an empty text, in which docSection finds nothing.
    constexpr qint64 kDocumentLimit = qint64(16) << 20;
    const FileContents file = readRegularFile(docFile(), kDocumentLimit);
    if (file.status != FileContents::Status::Read) return {};
    return strictUtf8(file.data).value_or(QString());
}

// Goes down the lines remembering the latest heading, and the first line that mentions the name
// decides. A mention above the first heading gives none, even if a later one stands under a
// heading. Heading lines themselves are not searched for the name.
std::optional<QString> docSection(const QString& name, const QString& document) {
    QString text = document;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::optional<QString> heading;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) {
            // Strips the leading marks and spaces: "## Mail" becomes "Mail".
            qsizetype start = 0;
            while (start < line.size() &&
                   (line.at(start) == QLatin1Char('#') || line.at(start) == QLatin1Char(' ')))
                ++start;
            heading = line.mid(start);
            continue;
        }
        if (!mentions(line, name)) continue;
        // In a table row the first cell names the section: "| **Mail** | API_KEY |" gives "Mail".
        // If that cell is blank, the heading above is used.
        if (line.startsWith(QLatin1Char('|'))) {
            const QStringList cells = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
            if (!cells.isEmpty()) {
                QString cell = cells.first();
                cell.remove(QLatin1Char('*'));
                cell = Text::trimmedBlanks(cell);
                if (!cell.isEmpty()) return cell;
            }
        }
        return heading;
    }
    return std::nullopt;
}

std::optional<Writer> Writer::begin(bool* keychainLocked) {
    if (keychainLocked) *keychainLocked = false;
    // Taken before the index is read and kept by the Writer, so two writers cannot load the same
    // list and overwrite each other's change.
    FileLock lock(indexPath() + QStringLiteral(".lock"), FileLock::Wait::Block);
    if (!lock.held()) return std::nullopt;
    const FileContents file = readRegularFile(indexPath(), kIndexLimit);
    switch (file.status) {
    case FileContents::Status::Missing:
        return Writer(std::move(lock), {});
    case FileContents::Status::NotRegular:
    case FileContents::Status::Unreadable:
    case FileContents::Status::TooLarge:
        // Starting from an empty list here would let the next save replace an index that may still
        // hold entries.
        return std::nullopt;
    case FileContents::Status::Read:
        break;
    }
    if (std::optional<QList<EnvEntry>> entries = decodeIndex(file.data))
        return Writer(std::move(lock), std::move(*entries));
    // The values are still in the Keychain: listing them keeps the bridge and env-list knowing them.
    std::optional<QList<EnvEntry>> kept = fromKeychain(keychainLocked);
    // Without the Keychain's list there is nothing to rebuild from, and a save would put an empty
    // index over the damaged one.
    if (!kept) return std::nullopt;
    Recovery recovery;
    recovery.keys = kept->size();
    // An empty file holds nothing to keep.
    if (!file.data.isEmpty()) recovery.copy = Store::copyAside(file.data, QStringLiteral("env-broken-"));
    Writer writer(std::move(lock), std::move(*kept));
    writer.m_recovery = std::move(recovery);
    return writer;
}

void Writer::reportRecovery() const {
    if (m_recovery) reportDamaged(indexPath(), QStringLiteral("not a list of keys"), m_recovery->copy);
}

bool Writer::save() const {
    // The qualified name reaches the free function; a plain save would call this method again.
    return EnvStore::save(m_entries);
}

} // namespace EnvStore
