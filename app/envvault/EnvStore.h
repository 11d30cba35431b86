#pragma once

#include "app/common/Keychain.h"
#include "app/envvault/EnvEntry.h"
#include "platform/FileLock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The index env.json and the Keychain items it lists.
namespace EnvStore {

// The result of storing one imported key.
enum class Outcome {
    // A new name: its item was written and an entry appended.
    added,
    // Another value, or no item: replaced, because replacing was allowed.
    updated,
    // The item already held these bytes: only group, source and section were refreshed.
    same,
    // Another value, or no item, and replacing was not allowed: nothing changed.
    conflict,
    // Writing the Keychain item failed: the index is unchanged for this key.
    failed,
};

// The largest value the vault keeps. Every value then fits the key reader's reply.
inline constexpr qsizetype kMaxValueBytes = 65'536;

// 1 to 128 bytes, only ASCII letters, digits and "_", not beginning with a digit.
bool validName(const QString& name);
// The Keychain account of a key's value.
QString account(const QString& name);

// The index lists a key in a few hundred bytes; a file larger than this is not read at all.
inline constexpr qint64 kIndexLimit = qint64(16) << 20;

// The entries in file order; empty when the file is missing, unreadable or does not decode. Never
// changes a file.
QList<EnvEntry> load();
// The keys that exist: the index's entries, or, when the index is damaged or cannot be read, those of
// fromKeychain (none while the Keychain cannot say), the index's damage then said once on standard
// error. What the bridge answers from. Never changes a file. `locked`, when given, is set when the index
// could not be used and the Keychain is locked, so that which keys exist cannot be told.
QList<EnvEntry> known(bool* locked = nullptr);
// What reading the index found: its entries, or why there are none.
struct Index {
    enum class State { read, missing, damaged, unreadable };
    State state = State::missing;
    QList<EnvEntry> entries;
    // Why it is damaged or unreadable.
    QString reason;
};
Index read();
// An entry for each key whose value the Keychain holds, in name order, without the descriptions only
// the index had: what is left to list when the index is damaged. None when the Keychain cannot say,
// also when it is locked (which hides its keys; `locked` then tells so).
std::optional<QList<EnvEntry>> fromKeychain(bool* locked = nullptr);
// Replaces the index with `entries`, sorted by name (stable), atomically and with mode 0600.
[[nodiscard]] bool save(const QList<EnvEntry>& entries);

// Stores one imported key (never an empty value) and updates `entries` to match; see Outcome. The
// current time is taken once. `section` replaces the entry's section only when one was found. The
// Keychain is asked through `keychain` when given (a run of many keys), else directly.
[[nodiscard]] Outcome put(QList<EnvEntry>& entries, const QString& name, const QByteArray& value,
                          EnvEntry::Kind kind, const QString& group, const std::optional<QString>& source,
                          const std::optional<QString>& section, bool replace,
                          Keychain::Batch* keychain = nullptr);

// The title of the section of `document` that mentions `name` as a whole word: the first cell of the
// table row that mentions it, else the last heading before the mention; none when nothing mentions it
// or no heading comes before a plain mention. LF and CR LF end lines.
std::optional<QString> docSection(const QString& name, const QString& document);

// A writer's hold on the index, from loading it to saving it: the lock on env.json.lock keeps two
// writers (two imports, an import and the application) from losing each other's keys.
class [[nodiscard]] Writer {
public:
    // What became of an index that did not decode.
    struct Recovery {
        // Its copy aside; none when the file was empty or the copy could not be written.
        std::optional<QString> copy;
        // How many keys the Keychain gave back.
        qsizetype keys = 0;
    };

    // Waits for other writers, then loads the index. A file that is there but does not decode is
    // copied aside first (env-broken-<seconds>.json), since the save replaces it, and the keys the
    // Keychain holds take its place (fromKeychain). None when the lock cannot be had, the file cannot
    // be read at all, or a damaged file's keys cannot be listed: saving then would drop keys. A damaged
    // file met while the Keychain is locked stays as it is, and `keychainLocked` tells so.
    static std::optional<Writer> begin(bool* keychainLocked = nullptr);

    QList<EnvEntry>& entries() { return m_entries; }
    const std::optional<Recovery>& recovery() const { return m_recovery; }
    // Says once on standard error that the index did not decode and where its copy is; nothing when it
    // decoded. For callers with no words of their own for it.
    void reportRecovery() const;
    // EnvStore::save of the entries; the lock is held until the writer goes.
    [[nodiscard]] bool save() const;

private:
    Writer(FileLock lock, QList<EnvEntry> entries)
        : m_lock(std::move(lock))
        , m_entries(std::move(entries)) {}

    FileLock m_lock;
    QList<EnvEntry> m_entries;
    std::optional<Recovery> m_recovery;
};

} // namespace EnvStore
