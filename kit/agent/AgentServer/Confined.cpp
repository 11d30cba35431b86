#include "kit/agent/AgentServer/Confined.h"

#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace LMConfined {

namespace {

// As many as the kernel follows in one lookup.
constexpr int kMostLinks = 40;
// Times one mkdir starts again when another made a folder of its way first.
constexpr int kMostRounds = 8;

std::atomic<bool> g_noOpenat2{false};

bool under(const QString& path, const QString& base) {
    return !base.isEmpty() && (path == base || path.startsWith(base + QLatin1Char('/')));
}

// The folder that holds the start-up disk's own copy of everything, under the mounted volumes.
bool startupDisk(const QString& path, const QString& root) {
    return root == QLatin1String("/Volumes/") && path.startsWith(QLatin1String("/Volumes/Macintosh HD"));
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& real) {
    const qsizetype slash = real.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? real.left(slash) : QStringLiteral("/");
}

Fd duplicate(int fd) {
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

Fd openRoot() {
    return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<QByteArray> readLink(int link) {
    std::vector<char> target(PATH_MAX);
    const ssize_t size = ::readlinkat(link, "", target.data(), target.size());
    if (size < 0 || size_t(size) >= target.size()) return std::nullopt;
    return QByteArray(target.data(), size);
}

// One way through the file system: the current object, the folder that holds it, and what is left.
struct Walker {
    explicit Walker(const Area& a)
        : area(a) {}
    const Area& area;
    Fd fd;
    QString real;
    struct stat st {};
    Fd parent;
    QByteArray name;
    QList<QByteArray> rest;
    int error = 0;
    int links = 0;

    void startAt(Fd folder, QString folderReal) {
        fd = std::move(folder);
        real = std::move(folderReal);
        parent.reset();
        name.clear();
        (void)::fstat(fd.get(), &st);
    }

    // Where the link `link`, which the current folder holds, leads: the way starts again at the root
    // for a target that begins with "/"; the target's components, or none (errno set).
    std::optional<QList<QByteArray>> restart(int link) {
        errno = 0;
        const std::optional<QByteArray> target = readLink(link);
        if (!target) return std::nullopt;
        if (target->startsWith('/')) {
            Fd root = openRoot();
            if (!root) return std::nullopt;
            startAt(std::move(root), QStringLiteral("/"));
        }
        return target->split('/');
    }

    // All components but the last in one lookup, where the kernel can refuse every link on the way;
    // any failure leaves the queue to the step by step way, which tells exactly what stands there.
    void leap(QList<QByteArray>& queue) {
        if (queue.size() < 2 || g_noOpenat2.load(std::memory_order_relaxed)) return;
        QByteArray relative;
        QString nextReal = real;
        for (qsizetype i = 0; i + 1 < queue.size(); ++i) {
            const QByteArray& part = queue.at(i);
            if (part.isEmpty() || part == "." || part == "..") return;
            if (i > 0) relative += '/';
            relative += part;
            nextReal = joined(nextReal, QFile::decodeName(part));
        }
        // A secret place on the way: the slow way says where.
        if (area.secret(nextReal)) return;
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
        const long opened = ::syscall(SYS_openat2, fd.get(), relative.constData(), &how, sizeof how);
        if (opened < 0) {
            if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
            return;
        }
        Fd folder(static_cast<int>(opened));
        struct stat folderStat {};
        if (::fstat(folder.get(), &folderStat) != 0) return;
        fd = std::move(folder);
        st = folderStat;
        real = nextReal;
        parent.reset();
        name.clear();
        queue = {queue.last()};
    }

    // Goes along `queue` from the current folder, following every link but a last one when `keepLink`.
    // False when a secret place stands on the way; `rest` is not empty when the way ends early.
    bool go(QList<QByteArray> queue, bool keepLink) {
        while (!queue.isEmpty()) {
            leap(queue);
            const QByteArray part = queue.takeFirst();
            if (part.isEmpty() || part == ".") continue;
            if (part == "..") {
                if (real == QLatin1String("/")) continue;
                Fd up(::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!up) return stop(part, queue, errno);
                startAt(std::move(up), parentOf(real));
                continue;
            }
            const QString nextReal = joined(real, QFile::decodeName(part));
            if (area.secret(nextReal)) return false;
            Fd next(::openat(fd.get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return stop(part, queue, errno);
            struct stat nextStat {};
            if (::fstat(next.get(), &nextStat) != 0) return stop(part, queue, errno);
            if (S_ISLNK(nextStat.st_mode) && !(queue.isEmpty() && keepLink)) {
                if (++links > kMostLinks) return stop(part, queue, ELOOP);
                const std::optional<QList<QByteArray>> target = restart(next.get());
                if (!target) return stop(part, queue, errno ? errno : ENAMETOOLONG);
                queue = *target + queue;
                continue;
            }
            parent = std::move(fd);
            name = part;
            fd = std::move(next);
            st = nextStat;
            real = nextReal;
            if (!queue.isEmpty() && !S_ISDIR(st.st_mode)) {
                rest = queue;
                error = ENOTDIR;
                return true;
            }
        }
        return true;
    }

    bool stop(const QByteArray& part, QList<QByteArray> queue, int why) {
        queue.prepend(part);
        rest = std::move(queue);
        error = why;
        return true;
    }

    QString whole() const {
        QString path = real;
        for (const QByteArray& part : rest)
            path = joined(path, QFile::decodeName(part));
        return path;
    }
};

} // namespace

Area::Area(const QString& home)
    : m_home(home.isEmpty() ? QString() : standardized(home).value_or(QString()))
    , m_homeReal(m_home.isEmpty() ? QString() : LMAgentServer::realPath(m_home))
    , m_roots(LMAgentServer::mediaRoots()) {
    for (const QString& name : LMAgentServer::forbidden())
        for (const QString& base : {m_home, m_homeReal})
            if (!base.isEmpty()) m_secrets << base + QLatin1Char('/') + name;
    // The agent's folder with its key, also where it has been moved.
    const QString dir = LMAgent::dir();
    m_secrets << dir << LMAgentServer::realPath(dir);
}

bool Area::inside(const QString& real) const {
    if (real == QLatin1String("/")) return false;
    if (under(real, m_home) || under(real, m_homeReal)) return true;
    for (const QString& root : m_roots)
        if (!root.isEmpty() && real.startsWith(root) && !startupDisk(real, root)) return true;
    return false;
}

bool Area::secret(const QString& real) const {
    for (const QString& place : m_secrets)
        if (under(real, place)) return true;
    return false;
}

std::optional<QString> standardized(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) return std::nullopt;
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept << part;
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString Place::real() const {
    QString path = atReal;
    for (const QByteArray& part : rest)
        path = joined(path, QFile::decodeName(part));
    return path;
}

std::optional<Place> find(const Area& area, const QString& given) {
    const std::optional<QString> path = standardized(given);
    if (!path || !area.allows(*path)) return std::nullopt;
    QList<QByteArray> parts = QFile::encodeName(path->mid(1)).split('/');
    Place place;
    place.path = *path;
    place.name = parts.takeLast();

    Walker way(area);
    Fd root = openRoot();
    if (!root) return std::nullopt;
    way.startAt(std::move(root), QStringLiteral("/"));
    if (!way.go(parts, false)) return std::nullopt;
    if (!way.rest.isEmpty() || !S_ISDIR(way.st.st_mode)) {
        // The way to the last component is missing, or a file stands in it.
        place.atReal = way.real;
        place.rest = way.rest + QList<QByteArray>{place.name};
        place.error = way.rest.isEmpty() ? ENOTDIR : way.error;
        place.at = std::move(way.fd);
        if (!area.allows(place.real())) return std::nullopt;
        return place;
    }
    place.holder = duplicate(way.fd.get());
    place.holderReal = way.real;
    if (!place.holder || !area.allows(joined(place.holderReal, QFile::decodeName(place.name))))
        return std::nullopt;
    if (!way.go({place.name}, true)) return std::nullopt;
    if (way.rest.isEmpty() && S_ISLNK(way.st.st_mode)) {
        place.link = true;
        const Fd link = std::move(way.fd);
        way.startAt(duplicate(place.holder.get()), place.holderReal);
        const std::optional<QList<QByteArray>> target = way.restart(link.get());
        way.links = 1;
        if (!target || !way.go(*target, false)) return std::nullopt;
    }
    place.at = std::move(way.fd);
    place.atReal = way.real;
    place.st = way.st;
    place.rest = way.rest;
    place.error = way.error;
    place.atHolder = std::move(way.parent);
    place.atName = way.name;
    if (!area.allows(place.real())) return std::nullopt;
    return place;
}

Fd reopen(const Place& place, int flags) {
    if (!place.exists()) {
        errno = ENOENT;
        return {};
    }
    // A folder reached by ".." has no name in hand: it is opened through itself.
    if (!place.atHolder) {
        if (!S_ISDIR(place.st.st_mode)) {
            errno = EINVAL;
            return {};
        }
        return Fd(::openat(place.at.get(), ".", flags | O_CLOEXEC));
    }
    Fd opened(::openat(place.atHolder.get(), place.atName.constData(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return {};
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) return {};
    if (st.st_dev != place.st.st_dev || st.st_ino != place.st.st_ino) {
        // Swapped since it was checked.
        errno = EAGAIN;
        return {};
    }
    return opened;
}

LMListing::Target linkTarget(const Area& area, int folder, const QString& folderReal,
                             const QByteArray& name) {
    const Fd link(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    Fd here = duplicate(folder);
    if (!link || !here) return {};
    Walker way(area);
    way.startAt(std::move(here), folderReal);
    const std::optional<QList<QByteArray>> target = way.restart(link.get());
    if (!target) return {};
    way.links = 1;
    // A secret place on the way is not looked into.
    if (!way.go(*target, false)) return {std::nullopt, true, true};
    const bool leads = way.rest.isEmpty();
    if (!area.allows(way.whole())) return {std::nullopt, true, leads};
    if (!leads) return {};
    return {way.st, false, true};
}

Made makeFolders(const Area& area, const QString& path, unsigned mode) {
    Made made;
    // Folders made so far, innermost last, each with the folder that holds it: taken back on failure.
    std::vector<std::pair<Fd, QByteArray>> madeHere;
    const auto failed = [&](int error, QString at) {
        for (auto it = madeHere.rbegin(); it != madeHere.rend(); ++it)
            (void)::unlinkat(it->first.get(), it->second.constData(), AT_REMOVEDIR);
        made.place.reset();
        made.error = error;
        made.failedAt = std::move(at);
        return std::move(made);
    };
    // Found once, then made one folder after the other from the deepest one there: each new folder is
    // opened by its own name, never through a link. Another that makes one of them first sends the
    // way back to the start, a few times at most.
    for (int round = 0; round < kMostRounds; ++round) {
        std::optional<Place> place = find(area, path);
        if (!place) {
            made.refused = true;
            return failed(0, {});
        }
        if (place->isFolder()) {
            made.place = std::move(place);
            return made;
        }
        if (place->exists()) return failed(EEXIST, place->path);
        if (place->error != ENOENT)
            return failed(place->error, joined(place->atReal, QFile::decodeName(place->rest.value(0))));
        if (QFile::encodeName(place->real()).size() >= PATH_MAX) {
            made.tooDeep = true;
            return failed(ENAMETOOLONG, path);
        }
        Fd folder = duplicate(place->at.get());
        QString real = place->atReal;
        bool again = false;
        for (const QByteArray& part : std::as_const(place->rest)) {
            real = joined(real, QFile::decodeName(part));
            if (!folder) return failed(errno, real);
            if (::mkdirat(folder.get(), part.constData(), mode) != 0) {
                if (errno != EEXIST) return failed(errno, real);
                again = true;
                break;
            }
            madeHere.emplace_back(duplicate(folder.get()), part);
            Fd next(::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return failed(errno, real);
            folder = std::move(next);
        }
        if (!again) {
            made.place = find(area, path);
            if (made.place && made.place->isFolder()) return made;
            made.refused = !made.place;
            return failed(made.refused ? 0 : EAGAIN, path);
        }
    }
    return failed(EEXIST, path);
}

} // namespace LMConfined
