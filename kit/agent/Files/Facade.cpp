/*
 * Decides for each file operation whether this process does it or the file agent. A path is first
 * normalised against the kit's home folder, then compared with the protected home folders and the
 * media roots; a match goes to the agent as a named request with JSON arguments, the rest to
 * LMLocalFiles or a direct system call. `direct` turns the agent off but not the normalising.
 * Agent replies are unpacked into the same result types the local branch gives, so callers need
 * not know which side answered. The protected roots and the cache folder are process-wide
 * settings.
 */
#include "kit/agent/Files.h"

#include "kit/agent/Agent.h"
#include "kit/agent/Agent/Read.h"
#include "platform/Files.h"
#include "platform/Setting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <array>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Relative to the home folder, without slashes at either end, as protectedPath() joins them. Of
// "Library" just "Mobile Documents" is listed, so the default cache folder under "Library/Caches"
// stays within this process's own reach.
const QStringList LMFiles::protectedHomeDirs = {
    QStringLiteral("Desktop"),   QStringLiteral("Documents"),
    QStringLiteral("Downloads"), QStringLiteral("Library/Mobile Documents"),
    QStringLiteral(".Trash"),    QStringLiteral("Pictures"),
    QStringLiteral("Movies"),    QStringLiteral("Music")};

namespace {

namespace Timeout {
// Graded by the work asked for: single lookups, listings, mkdir and trash take the shortest, walks
// and file contents more, and copy or move the longest, since a whole folder tree may be behind
// one request.
constexpr double quick = 30;
constexpr double newest = 60;
constexpr double transfer = 120;
constexpr double copy = 600;
} // namespace Timeout

// "/Volumes", and where removable media are mounted for this account by its login name.
QStringList mediaRoots() {
    // For the login name "anna" the list is "/Volumes", "/media/anna" and "/run/media/anna"; when
    // the account cannot be looked up, "/Volumes" stands alone.
    QStringList places{QStringLiteral("/Volumes")};
    const passwd* account = ::getpwuid(::getuid());
    if (account != nullptr && account->pw_name != nullptr && *account->pw_name != '\0') {
        const QString name = QFile::decodeName(account->pw_name);
        places << QStringLiteral("/media/") + name << QStringLiteral("/run/media/") + name;
    }
    return places;
}

Setting<QStringList>& roots() {
    // A function-local static is built at first use and by one thread, so it is ready even when
    // another file's static initialiser asks for it.
    static Setting<QStringList> value;
    return value;
}

Setting<QString>& cache() {
    static Setting<QString> value;
    return value;
}

// "~name/…" from the account's home folder; an unknown name stays as it is.
QString expandAccount(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~anna/x" the slash is at 5 and four characters are taken, "anna"; without a slash, -1
    // takes the whole rest.
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    // The reentrant lookup: operations run on many threads at once.
    passwd entry{};
    passwd* account = nullptr;
    std::array<char, 16384> buffer{};
    // An unknown name is not an error for getpwnam_r: it returns 0 and leaves `account` null, so
    // both are checked. The strings of `entry` lie in `buffer`, and the folder must be copied out
    // before returning.
    if (::getpwnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), buffer.size(), &account) !=
            0 ||
        account == nullptr || account->pw_dir == nullptr)
        return path;
    return QFile::decodeName(account->pw_dir) + (slash < 0 ? QString() : path.mid(slash));
}

bool within(const QString& path, const QString& place) {
    // The added slash keeps the match to whole components: "/home/anna/Music" holds
    // "/home/anna/Music/a" but not "/home/anna/Musical". `place` must come without a trailing
    // slash.
    return path == place || path.startsWith(place + QLatin1Char('/'));
}

// `path` already normalised.
bool protectedPath(const QString& path, const QString& home) {
    // Cleaned like the path it is compared with; a home folder given with a trailing slash would
    // otherwise match nothing.
    const QString base = QDir::cleanPath(home);
    for (const QString& dir : LMFiles::protectedHomeDirs)
        if (within(path, base + QLatin1Char('/') + dir)) return true;
    // Kept in a local, because the list is returned by value and both iterators below must belong
    // to the same one.
    const QStringList places = LMFiles::protectedRoots();
    return std::any_of(places.begin(), places.end(), [&](const QString& root) { return within(path, root); });
}

// The path normalised with the kit's home folder, and whether the agent takes it.
struct Route {
    QString path;
    bool agent = false;
};

Route route(const QString& path, bool direct) {
    const QString home = LMAgent::home();
    Route way{LMFiles::normalize(path, home)};
    // Judged on the normalised path, so "~/Music/../notes" counts as "notes" in the home folder
    // and stays local. Callers must go on with `way.path`, not with the path they were given.
    way.agent = !direct && protectedPath(way.path, home);
    return way;
}

QJsonObject withPath(const QString& path) {
    return {{QStringLiteral("path"), path}};
}

LMFilesStatus done(const LMFilesResult<QJsonObject>& reply) {
    // The reply's contents are dropped: for these operations an answer without an error is the
    // whole result.
    if (!reply) return reply.error();
    return LMFilesDone{};
}

LMFilesResult<QList<LMFileEntry>> entriesOf(const LMFilesResult<QJsonObject>& reply) {
    if (!reply) return reply.error();
    return LMFiles::entries(*reply);
}

} // namespace

QStringList LMFiles::protectedRoots() {
    return roots().get(mediaRoots);
}

void LMFiles::setProtectedRoots(QStringList places) {
    roots().set(std::move(places));
}

QString LMFiles::cacheDir() {
    return cache().get([] { return LMAgent::home() + QStringLiteral("/Library/Caches/Lumora/files"); });
}

void LMFiles::setCacheDir(QString dir) {
    cache().set(std::move(dir));
}

QString LMFiles::normalize(const QString& path, const QString& home) {
    QString expanded = path;
    // The caller's own home comes from `home`, not from the account database, so "~/a/../b/" with
    // "/home/anna" gives "/home/anna/b". Other names after "~" are looked up as accounts.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        expanded = home + path.mid(1);
    else
        expanded = expandAccount(path);
    return QDir::cleanPath(expanded);
}

bool LMFiles::isProtected(const QString& path, const QString& home) {
    return protectedPath(normalize(path, home), home);
}

QList<LMFileEntry> LMFiles::entries(const QJsonObject& reply) {
    QList<LMFileEntry> found;
    // A missing or mistyped "entries" reads as an empty array, so such a reply looks like an empty
    // folder rather than a failure.
    for (const QJsonValue& value : reply.value(QStringLiteral("entries")).toArray())
        if (std::optional<LMFileEntry> entry = LMFileEntry::fromJson(value.toObject()))
            found.append(std::move(*entry));
    return found;
}

LMFilesResult<QList<LMFileEntry>> LMFiles::list(const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) return LMLocalFiles::list(way.path);
    return entriesOf(LMAgent::call(QStringLiteral("list"), withPath(way.path), Timeout::quick));
}

LMFilesResult<QList<LMFileEntry>> LMFiles::walk(const QString& path, int depth, const QSet<QString>& skip,
                                                bool direct) {
    const Route way = route(path, direct);
    // Clamped before the branch, so both sides get the same limit: 20 becomes 8 and -1 becomes 0,
    // the folder's own entries.
    depth = std::clamp(depth, 0, maxWalkDepth);
    if (!way.agent) return LMLocalFiles::walk(way.path, depth, skip);
    QStringList names(skip.begin(), skip.end());
    // A set has no fixed order; sorting makes equal sets give the same request.
    names.sort();
    QJsonObject args = withPath(way.path);
    args.insert(QStringLiteral("depth"), depth);
    args.insert(QStringLiteral("skip"), QJsonArray::fromStringList(names));
    return LMAgentRead::walk(args, Timeout::transfer);
}

LMFilesResult<QByteArray> LMFiles::read(const QString& path, qint64 max, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) return LMLocalFiles::read(way.path, max);
    QJsonObject args = withPath(way.path);
    args.insert(QStringLiteral("max"), max);
    return LMAgentRead::bytes(args, Timeout::transfer);
}

LMFilesResult<std::optional<LMFileEntry>> LMFiles::statOrThrow(const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) return LMLocalFiles::entry(way.path);
    const LMFilesResult<QJsonObject> reply =
        LMAgent::call(QStringLiteral("stat"), withPath(way.path), Timeout::quick);
    if (!reply) return reply.error();
    // Three outcomes stay apart: an error when the agent failed, a success holding none when the
    // reply has no usable "entry", and a success holding the entry.
    return LMFileEntry::fromJson(reply->value(QStringLiteral("entry")).toObject());
}

std::optional<LMFileEntry> LMFiles::stat(const QString& path, bool direct) {
    LMFilesResult<std::optional<LMFileEntry>> found = statOrThrow(path, direct);
    // Here a failure and an absent file look the same; a caller that must tell them apart needs
    // statOrThrow().
    if (!found) return std::nullopt;
    return std::move(found).value();
}

std::optional<bool> LMFiles::exists(const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) {
        struct stat st {};
        // Follows links, so a dangling one does not exist. Locally each failure of the call counts
        // as false; "cannot be told" comes from the agent's branch alone.
        return ::stat(QFile::encodeName(way.path).constData(), &st) == 0;
    }
    const LMFilesResult<QJsonObject> reply =
        LMAgent::call(QStringLiteral("stat"), withPath(way.path), Timeout::quick);
    if (!reply) return std::nullopt;
    const QJsonValue found = reply->value(QStringLiteral("exists"));
    if (!found.isBool()) return std::nullopt;
    return found.toBool();
}

std::optional<double> LMFiles::newest(const QString& path, int depth, bool direct) {
    const Route way = route(path, direct);
    // A smaller limit than for walk(): a depth of 8 becomes 4 here, on either side.
    depth = std::clamp(depth, 0, maxNewestDepth);
    if (!way.agent) return LMLocalFiles::newest(way.path, depth);
    QJsonObject args = withPath(way.path);
    args.insert(QStringLiteral("depth"), depth);
    const LMFilesResult<QJsonObject> reply = LMAgent::call(QStringLiteral("newest"), args, Timeout::newest);
    // A failed request and a reply without a number both give none, the same as when nothing is at
    // the path.
    if (!reply) return std::nullopt;
    const QJsonValue mtime = reply->value(QStringLiteral("mtime"));
    if (!mtime.isDouble()) return std::nullopt;
    return mtime.toDouble();
}

LMFilesStatus LMFiles::write(const QByteArray& data, const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) return LMLocalFiles::write(data, way.path);
    return LMAgentRead::write(way.path, data, Timeout::transfer);
}

LMFilesStatus LMFiles::mkdir(const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (way.agent) return done(LMAgent::call(QStringLiteral("mkdir"), withPath(way.path), Timeout::quick));
    int errnum = 0;
    if (const std::optional<QString> reason = makeFolders(way.path, 0777, FolderMode::masked, &errnum))
        return LMFilesError::io(*reason, errnum);
    return LMFilesDone{};
}

namespace {

// Copy and move: through the agent when either side is protected.
LMFilesStatus transfer(const QString& op, const QString& from, const QString& to, bool direct,
                       LMFilesStatus (*local)(const QString&, const QString&)) {
    const Route source = route(from, direct);
    const Route target = route(to, direct);
    // One protected side is enough: a copy from "~/Music/a" to "/tmp/a" goes to the agent with
    // both paths in a single request. With `direct` neither side is the agent's, and `local` runs.
    if (!source.agent && !target.agent) return local(source.path, target.path);
    const QJsonObject args{{QStringLiteral("from"), source.path}, {QStringLiteral("to"), target.path}};
    return done(LMAgent::call(op, args, Timeout::copy));
}

} // namespace

LMFilesStatus LMFiles::copy(const QString& from, const QString& to, bool direct) {
    return transfer(QStringLiteral("copy"), from, to, direct, &LMLocalFiles::copy);
}

LMFilesStatus LMFiles::move(const QString& from, const QString& to, bool direct) {
    return transfer(QStringLiteral("move"), from, to, direct, &LMLocalFiles::move);
}

LMFilesStatus LMFiles::trash(const QString& path, bool direct) {
    const Route way = route(path, direct);
    if (!way.agent) return LMLocalFiles::trash(way.path);
    return done(LMAgent::call(QStringLiteral("trash"), withPath(way.path), Timeout::quick));
}
