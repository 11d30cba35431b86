#pragma once

#include "platform/FileLock.h"
#include "platform/SecretStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

// The environment-key vault: API keys, .env values and small key files that local helper programs
// may ask for. Values live only in the Keychain, under the account "env-" and the key's name; the
// index env.json in the data folder lists the keys without their values.

// One stored key. Its identity is its name.
struct EnvEntry {
    enum class Kind {
        // A text value, kept as its UTF-8 bytes.
        value,
        // The raw bytes of a whole file.
        file,
    };

    QString name;
    QString group;
    Kind kind = Kind::value;
    QDateTime added;
    // When the value was last written; equal to `added` until it is replaced.
    QDateTime updated;
    // The file the key was last imported from.
    std::optional<QString> source;
    // The title of the access document's section that mentions the key.
    std::optional<QString> docSection;

    const QString& id() const { return name; }
    bool operator==(const EnvEntry&) const = default;
};

size_t qHash(const EnvEntry& entry, size_t seed = 0);

// The JSON object of the index file: absent optionals are left out.
QJsonObject toJson(const EnvEntry& entry);
// Strict: a missing required key, a value of another type, another kind or a date that is not
// whole-second ISO 8601 gives none. `source` and `docSection` may be absent or null.
std::optional<EnvEntry> envEntryFromJson(const QJsonValue& value);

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

// env.json in the data folder.
QString indexPath();
// The entries in file order; empty when the file is missing, unreadable or does not decode. Never
// changes a file.
QList<EnvEntry> load();
// Replaces the index with `entries`, sorted by name (stable), atomically and with mode 0600.
[[nodiscard]] bool save(const QList<EnvEntry>& entries);

// Stores one imported key (never an empty value) and updates `entries` to match; see Outcome. The
// current time is taken once. `section` replaces the entry's section only when one was found.
[[nodiscard]] Outcome put(QList<EnvEntry>& entries, const QString& name, const QByteArray& value,
                          EnvEntry::Kind kind, const QString& group, const std::optional<QString>& source,
                          const std::optional<QString>& section, bool replace);

// ARKEL_DOC_FILE when set (even empty), else ~/Projects/axis-kit/ДОСТУПЫ.md.
QString docFile();
// The title of the section of `document` that mentions `name` as a whole word: the first cell of the
// table row that mentions it, else the last heading before the mention; none when nothing mentions it
// or no heading comes before a plain mention. LF and CR LF end lines.
std::optional<QString> docSection(const QString& name, const QString& document);
// `line` holds `name` with neither a letter, a number nor "_" right before or after it.
bool mentions(const QString& line, const QString& name);

// A writer's hold on the index, from loading it to saving it: the lock on env.json.lock keeps two
// writers (two imports, an import and the application) from losing each other's keys.
class [[nodiscard]] Writer {
public:
    // Waits for other writers, then loads the index. A file that is there but does not decode is
    // copied aside first (env-broken-<seconds>.json), since the save replaces it. None when the lock
    // cannot be had or the file cannot be read at all: saving then would overwrite what nobody read.
    static std::optional<Writer> begin();

    QList<EnvEntry>& entries() { return m_entries; }
    // EnvStore::save of the entries; the lock is held until the writer goes.
    [[nodiscard]] bool save() const;

private:
    Writer(FileLock lock, QList<EnvEntry> entries)
        : m_lock(std::move(lock))
        , m_entries(std::move(entries)) {}

    FileLock m_lock;
    QList<EnvEntry> m_entries;
};

} // namespace EnvStore

// The .env parser: name-value pairs and the numbers of the lines it could not use. Touches no file.
namespace EnvFile {

struct Pair {
    QString name;
    QString value;

    bool operator==(const Pair&) const = default;
};

struct Parsed {
    // In file order; a name that occurs twice gives two pairs.
    QList<Pair> entries;
    // Ascending, the first line is 1; lines count after CR LF became LF. A value over several lines
    // counts under its first line.
    QList<int> bad;

    bool operator==(const Parsed&) const = default;
};

// Skips blank lines, comments and empty values; a leading "export " is dropped. Values in double
// quotes are unescaped, in single quotes taken verbatim, and may run over several lines; a quote that
// never closes costs its line and every line after it. A plain value ends before " #". A bad name, a
// line without "=", an unclosed quote and a value of more than EnvStore::kMaxValueBytes bytes are bad
// lines.
Parsed parse(const QString& text);
// The position of the quote that closes `text` (which follows the opening `quote`); inside double
// quotes a backslash protects the character after it.
std::optional<qsizetype> closing(QStringView text, QChar quote);
// The text between double quotes with "\n", "\t" and "\<any>" replaced; a final lone backslash goes.
QString unescape(QStringView text);

} // namespace EnvFile

// The command-line verbs: import-env, import-file and env-list work on the index and the Keychain
// directly; env-get asks the running application over its socket. Messages are Russian; only the
// reason of an owner confirmation follows the interface language. Every argument is checked before
// any file or Keychain item is touched.
namespace EnvCLI {

// "import-env", "import-file", "env-list", "env-get".
const QSet<QString>& commands();

// Where a verb writes its output and its messages.
struct Streams {
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
};

// Runs one verb of `commands()` with the arguments after it; gives the process's exit code. Main
// thread; the only wait is the owner's confirmation.
QCoro::Task<int> run(QString verb, QStringList arguments, Streams streams = {});

// Writes `text` and a line feed to `streams.err`; a failed write is ignored.
void err(const QString& text, Streams streams = {});

// env-get: asks the running application for one key's value and writes it to `streams.out` exactly
// as stored. 0: written; 1: no such key; 2: usage; 3: not granted or an unreadable grant; 4: the
// application does not answer; 5: the value could not be written; 6: the keyring is locked.
int get(const QStringList& arguments, Streams streams = {});

// The value after the first `name` (whatever it looks like), both taken out of `arguments`; none,
// and `name` left in place, when `name` is missing or last.
std::optional<QString> option(QStringList& arguments, const QString& name);

// The word printed for an outcome.
QString word(EnvStore::Outcome outcome);

// One line per key and its outcome, the skipped lines, and the summary; gives the exit code: 1 for
// a conflict, a failed Keychain write or a skipped line, else 0.
int report(const QList<std::pair<QString, EnvStore::Outcome>>& outcomes, const QList<int>& bad,
           Streams streams);

} // namespace EnvCLI

// The project files that mention a key's name: the system's grep over ~/Projects.
namespace EnvUsage {

// "--include=*.<ext>" for the searched endings: md, sh, zsh, py, swift, dart, ts, tsx, js, mjs, cs,
// yml, yaml, toml, plist (so neither .env nor JSON files).
const QStringList& included();
// "--exclude-dir=<name>" for the key-file walk's skipped folders in text order, then Library, Temp
// and Logs: skipped at any depth.
const QStringList& excluded();

// The files under ~/Projects that hold `name` as a whole word, in text order, at most 100, the home
// folder written as "~". Empty when nothing is found, the folder is missing or grep cannot run;
// after 60 s grep is stopped and what it printed until then counts.
QCoro::Task<QStringList> find(QString name);

} // namespace EnvUsage

// The bridge that hands one key's value to a helper program of the same user over the socket
// vault.sock in the data folder, once the owner has approved helper access. One approval opens every
// key to every program of the user until the application quits or close(); a refusal stands for 60 s;
// a request waits 110 s for the owner. Every grant and refusal goes to env-access.log.
//
// Protocol: one request line "GET <name>" (LF-terminated, UTF-8) per connection; one reply line:
// "OK <Base64 of the value>", "NOTFOUND", "LOCKED" (the keyring is locked: the value cannot be read),
// "DENIED" or "BAD"; or none, when the peer is another user,
// no whole line arrived or the line does not begin with "GET ".
class EnvBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    struct Options {
        // How long a request waits for the owner's answer.
        std::chrono::milliseconds ownerWait{110'000};
        // How long a connection may take to send its request or take its reply.
        std::chrono::milliseconds ioTimeout{10'000};
        // Connections served at once; at the cap the next one waits in the listen queue.
        int maxConnections = 128;
        // Asks the owner, on the main thread; empty: OwnerCheck::confirm.
        std::function<QCoro::Task<bool>(QString reason)> ownerCheck;
        // Hears the error of every failed accept, on the accept thread.
        std::function<void(int error)> onAcceptError;
    };

    // What a reply line and the log are made of for one request line.
    struct Answer {
        // The reply without its line feed; none closes the connection without a reply.
        std::optional<QString> reply;
        // "выдан" for a grant, "отказ" for a refusal; none for what is not logged.
        std::optional<QString> logged;
        QString name;

        bool operator==(const Answer&) const = default;
    };

    // The application's bridge, with the standard options. Main thread.
    static EnvBridge& shared();

    EnvBridge();
    explicit EnvBridge(Options options, QObject* parent = nullptr);
    // Stops accepting; connections under way finish on their own threads.
    ~EnvBridge() override;
    EnvBridge(const EnvBridge&) = delete;
    EnvBridge& operator=(const EnvBridge&) = delete;

    // Listens on vault.sock (mode 0600) in the data folder, replacing a socket file an earlier run left,
    // and serves each connection on a thread of its own. Once; any failure leaves the bridge off, silently.
    void start();
    bool listening() const;
    // Helper access is approved.
    bool isOpen() const;
    // Withdraws the approval and forgets a refusal; a prompt that is up is voided: its requests are
    // refused at once and its answer changes nothing. Main thread.
    void close();
    // Requests waiting for the owner's answer.
    int waiting() const;

    // The reply to one request line. `index` gives the index's entries and `item` a key's value,
    // `approve` asks for access (it may wait); each is called only when the request gets that far.
    static Answer answer(const std::optional<QString>& line, const std::function<QList<EnvEntry>()>& index,
                         const std::function<SecretStore::Lookup(const QString&)>& item,
                         const std::function<bool(const QString&)>& approve);

    // The socket address of `path`; none for a path of more than 103 bytes (or with a NUL), so that
    // the terminating zero always fits.
    static std::optional<sockaddr_un> address(const QString& path);
    // One line, read in pieces of at most 4096 bytes until a line feed, the end, an error, or `limit`
    // bytes; none without a line feed or for invalid UTF-8. Reads at most `limit` + 4095 bytes.
    static std::optional<QString> readLine(int fd, qsizetype limit);
    // The line before the first line feed of `bytes`, decoded strictly as UTF-8 (a BOM stays).
    static std::optional<QString> lineOf(const QByteArray& bytes);
    // Writes `text` and a line feed; false when not every byte could be written.
    [[nodiscard]] static bool write(int fd, const QString& text);

signals:
    void isOpenChanged(bool open);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::thread m_acceptThread;
};
