#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

// The kit's file operations: in this process where it may read, through the file agent where the
// person's protected folders are (the agent alone is granted them).

// Every failure of a file operation, local, in the agent or on the way to it. Two failures are equal
// when they are of one kind with one text; `errnum` only says which system error an `io` came from.
struct LMFilesError {
    enum class Kind {
        // The agent refused: a wrong key, or a path outside what it serves.
        denied,
        agent,
        io,
        // No agent: no key, or nothing listens on its socket.
        needsAgent,
        // The agent lacks the full disk access it needs.
        noFullDisk,
    };
    Kind kind = Kind::io;
    QString text;
    int errnum = 0;

    static LMFilesError denied(QString text) { return {Kind::denied, std::move(text)}; }
    static LMFilesError agent(QString text) { return {Kind::agent, std::move(text)}; }
    static LMFilesError io(QString text, int errnum = 0) { return {Kind::io, std::move(text), errnum}; }
    static LMFilesError needsAgent() { return {Kind::needsAgent, {}}; }
    static LMFilesError noFullDisk() { return {Kind::noFullDisk, {}}; }
    // An `io` failure from the system: `what` (an operation and its path), ": ", the system's text.
    static LMFilesError system(const QString& what, int errnum);

    // "агент отказал: " + text; text; text; the agent hint; the full disk access hint.
    QString description() const;

    bool operator==(const LMFilesError& other) const { return kind == other.kind && text == other.text; }
};

// A value, or the file error that says why there is none.
template <typename T> class [[nodiscard]] LMFilesResult {
public:
    LMFilesResult(T value)
        : m_value(std::move(value)) {}
    LMFilesResult(LMFilesError error)
        : m_value(std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    // Only when !ok().
    const LMFilesError& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, LMFilesError> m_value;
};

// For operations that give nothing but may fail.
struct LMFilesDone {
    bool operator==(const LMFilesDone&) const = default;
};
using LMFilesStatus = LMFilesResult<LMFilesDone>;

// One file or folder as a listing, a walk or a status reports it.
struct LMFileEntry {
    QString path;
    // The last component of `path`.
    QString name;
    // Following links: a link to a folder is a folder with the link's own size and time.
    bool isDir = false;
    qint64 size = 0;
    // Seconds since 1970, with fraction.
    double mtime = 0;

    // After the last dot of the name, lower-cased; empty when there is none.
    QString ext() const;
    QDateTime date() const;
    // A folder that walks list but never enter (`LMFiles::bundleExts`).
    bool isBundle() const;

    // The agent's wire form: "path", "name", "dir", "size", "mtime".
    QJsonObject json() const;
    // From the wire form, leniently; none without a string "path".
    static std::optional<LMFileEntry> fromJson(const QJsonObject& object);
    // The stored form: "path", "name", "isDir", "size", "mtime".
    QJsonObject coded() const;
    // From the stored form; none unless all five are there with their types.
    static std::optional<LMFileEntry> fromCoded(const QJsonObject& object);

    bool operator==(const LMFileEntry&) const = default;
};
size_t qHash(const LMFileEntry& entry, size_t seed = 0);

// File operations with this process's own rights. Paths are used as given: the callers normalise
// and check them.
namespace LMLocalFiles {

// A folder's entries, hidden ones too, by name in code-point order after NFC.
LMFilesResult<QList<LMFileEntry>> list(const QString& path);
// None when nothing is there (a dangling link too).
std::optional<LMFileEntry> entry(const QString& path);
// Pre-order, without hidden entries, never into packages or folders named in `skip`; `depth` 0 gives
// the folder's own entries. Never fails: what cannot be read yields fewer entries.
QList<LMFileEntry> walk(const QString& path, int depth, const QSet<QString>& skip);
// The latest modification time at or below `path`; none when nothing is there.
std::optional<double> newest(const QString& path, int depth);
// At most `max` bytes of the regular file at `path`, sized on the opened file: a link is read as its
// target, and neither a FIFO nor a file that grows past `max` can hold the caller.
LMFilesResult<QByteArray> read(const QString& path, qint64 max);
// Atomically, parents made; the file keeps its old mode, a new one gets the default.
LMFilesStatus write(const QByteArray& data, const QString& path);
// Never onto anything that exists: "занято: " + to + " — копирую только на новое место".
LMFilesStatus copy(const QString& from, const QString& to);
LMFilesStatus move(const QString& from, const QString& to);
LMFilesStatus trash(const QString& path);
// SHA-1 of the UTF-8 bytes, 40 lower-case hexadecimal digits.
QString sha1(const QString& text);

} // namespace LMLocalFiles

// The facade every app uses: protected paths go to the agent, the rest stays in this process;
// `direct` keeps everything here. Each call blocks, through the agent up to its time-out.
namespace LMFiles {

extern const QStringList protectedHomeDirs;
// "/Volumes" and the places where removable media are mounted for this user.
QStringList protectedRoots();
void setProtectedRoots(QStringList roots);

inline constexpr int maxWalkDepth = 8;
inline constexpr int maxNewestDepth = 4;
extern const QSet<QString> bundleExts;
extern const QSet<QString> defaultSkip;

QString hint();
QString hintFullDisk();

// Home + "/Library/Caches/Lumora/files", fixed at first use; settable.
QString cacheDir();
void setCacheDir(QString dir);

// "~" and "~/…" from `home`, then "." and ".." and doubled and trailing slashes resolved.
QString normalize(const QString& path, const QString& home);
bool isProtected(const QString& path, const QString& home);
// The reply's "entries"; objects without a string "path" are dropped.
QList<LMFileEntry> entries(const QJsonObject& reply);

LMFilesResult<QList<LMFileEntry>> list(const QString& path, bool direct);
LMFilesResult<QList<LMFileEntry>> walk(const QString& path, int depth, const QSet<QString>& skip,
                                       bool direct);
LMFilesResult<QByteArray> read(const QString& path, qint64 max, bool direct);
LMFilesResult<std::optional<LMFileEntry>> statOrThrow(const QString& path, bool direct);
std::optional<LMFileEntry> stat(const QString& path, bool direct);
// None when it cannot be told.
std::optional<bool> exists(const QString& path, bool direct);
std::optional<double> newest(const QString& path, int depth, bool direct);
LMFilesStatus write(const QByteArray& data, const QString& path, bool direct);
LMFilesStatus mkdir(const QString& path, bool direct);
LMFilesStatus copy(const QString& from, const QString& to, bool direct);
LMFilesStatus move(const QString& from, const QString& to, bool direct);
LMFilesStatus trash(const QString& path, bool direct);

// A path this process can open for `path`: itself when it is not protected, else a copy in the
// cache made through the agent, kept while the source keeps its time and size.
LMFilesResult<QString> materialize(const QString& path);
// Removes the cache's copies not renewed for `days`. Never fails.
void pruneCache(double days);

} // namespace LMFiles
