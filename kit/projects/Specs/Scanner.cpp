/*
 * Collects, for each project folder, the texts of its task cards, read-me, reviews and decisions
 * together with its git history. A scan lists the root, adds the extra folders and passes each one
 * to `filesAt`, which sorts the names with `namesOf`, takes a stamp of change times, and then
 * either returns the cached finding or reads the files and runs git. File access inside a folder
 * goes through one open descriptor. The cache and the scan's git environment have no lock, so one
 * scanner must stay on one thread.
 */
#include "kit/projects/Specs/Scanner.h"
#include "kit/gateway/QueueLive.h"

#include "kit/projects/Specs/Chars.h"
#include "kit/projects/Specs/Parse.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/FolderEntries.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The names in a folder, with whether each is a folder (links followed).
std::vector<std::pair<QString, bool>> list(int folder) {
    std::vector<std::pair<QString, bool>> out;
    forEachEntry(folder, [&](const char* name, unsigned char type) {
        bool isDir = type == DT_DIR;
        // A link's own type says nothing about its target, and some file systems report no type at
        // all, so both need a stat. Flag 0 follows the link; a dangling one fails and counts as no
        // folder.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat info {};
            isDir = ::fstatat(folder, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        out.emplace_back(QFile::decodeName(name), isDir);
    });
    return out;
}

// A folder opened to be listed, or, where listing it is refused, only to reach what lies inside.
Fd openFolder(int parent, const QByteArray& name) {
    Fd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    // A folder may allow passing through but not listing, as with mode 0311. The O_PATH descriptor
    // cannot list either, yet it still lets a known name such as .git/logs/HEAD be reached from
    // it.
    if (!folder && errno == EACCES)
        folder = Fd(::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder;
}

// Follows links, and joins seconds and nanoseconds into one number: 1700000000 s and 500000000 ns
// give 1700000000.5.
std::optional<double> mtimeAt(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0) return std::nullopt;
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

std::optional<QDateTime> asDate(double seconds) {
    // Seconds become the milliseconds `moment` expects; a time outside its range of years gives no
    // date.
    return LMSpecsParse::moment(seconds * 1000.0);
}

} // namespace

LMSpecsScanner::LMSpecsScanner()
    : root(Paths::home() + u"/Projects"_s)
    , cardsDir(Paths::home() + u"/Projects/tz/cards"_s) {}

bool LMSpecsScanner::plainCode(const QString& code) {
    // The code becomes part of a path under cardsDir. No slash passes, and the test for a leading
    // dot rules out "..", so the path cannot climb out of that folder: "board-2.1" passes, "a/b"
    // and "../x" do not.
    static const QRegularExpression plain(u"^[A-Za-z0-9._-]+$"_s);
    return !code.isEmpty() && !code.startsWith(u'.') && plain.match(code).hasMatch();
}

double LMSpecsScanner::mtime(const QString& path) {
    return mtimeAt(AT_FDCWD, QFile::encodeName(path).constData()).value_or(0);
}

QString LMSpecsScanner::read(const QString& path, qint64 limit) {
    // A negative limit counts as 0. The limit is in bytes, so 8000 bytes hold at most 4000
    // Cyrillic letters, and a cut in the middle of a letter leaves a replacement character at the
    // end.
    const FileContents file = readRegularFileStart(path, std::max<qint64>(0, limit));
    return file.status == FileContents::Status::Read ? QString::fromUtf8(file.data) : QString();
}

namespace {

// Ours, with git's optional locks off: reading the history must not take the repository's locks.
Environment gitEnvironment() {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        env.insert(name, system.value(name));
    // Set after the copy, so it wins over a value inherited from the process.
    env.insert(u"GIT_OPTIONAL_LOCKS"_s, u"0"_s);
    return env;
}

} // namespace

QString LMSpecsScanner::run(const QStringList& arguments) const {
    return run(arguments, gitEnvironment());
}

QString LMSpecsScanner::run(const QStringList& arguments, const Environment& env) const {
    ExecOptions options;
    options.env = env;
    options.timeout = gitTimeout;
    options.killGrace = std::chrono::milliseconds(2000);
    const RunResult result = execBlocking(u"/usr/bin/git"_s, arguments, options);
    // Failure and an empty answer look alike from here on: `git` below then reports no commits and
    // no first date.
    return result.code == 0 ? result.out : QString();
}

std::pair<std::vector<LMSpecCommit>, std::optional<QDateTime>> LMSpecsScanner::git(const QString& dir) const {
    return git(dir, gitEnvironment());
}

std::pair<std::vector<LMSpecCommit>, std::optional<QDateTime>>
LMSpecsScanner::git(const QString& dir, const Environment& env) const {
    std::vector<LMSpecCommit> commits;
    // Asks for hash, commit time and subject separated by tabs. The subject comes last because it
    // is the only part that may hold a tab itself.
    const QString log = run({u"-C"_s, dir, u"log"_s, u"-n"_s, u"5"_s, u"--format=%h%x09%ct%x09%s"_s}, env);
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype first = line.indexOf(u'\t');
        // Only the first two tabs split the line, so hash, 1700000000 and a subject with a tab
        // inside give three parts with the subject whole. A line with fewer than two tabs is
        // skipped.
        const qsizetype second = first < 0 ? -1 : line.indexOf(u'\t', first + 1);
        if (second < 0) continue;
        LMSpecCommit commit;
        commit.hash = line.left(first);
        bool number = false;
        const double seconds = line.mid(first + 1, second - first - 1).toDouble(&number);
        if (number) commit.date = asDate(seconds);
        const QString subject = line.mid(second + 1);
        // The size in UTF-16 units is never below the number of visible characters, so short
        // subjects avoid the slower count. A subject of 250 letters becomes 199 and the ellipsis,
        // 200 in all.
        commit.subject = subject.size() > 200 && Text::graphemeCount(subject) > 200
                             ? LMSpecsChars::trimSpaces(LMSpecsChars::firstCharacters(subject, 199)) + u'…'
                             : subject;
        commits.push_back(commit);
    }
    // A repository joined from several histories has several commits without a parent; the
    // smallest time wins, so roots at 1700000000 and 1600000000 give the second.
    std::optional<double> earliest;
    const QString roots =
        run({u"-C"_s, dir, u"log"_s, u"--max-parents=0"_s, u"--format=%ct"_s, u"HEAD"_s}, env);
    for (const QString& line : roots.split(u'\n', Qt::SkipEmptyParts)) {
        bool number = false;
        const double seconds = line.toDouble(&number);
        if (number && (!earliest || seconds < *earliest)) earliest = seconds;
    }
    return {commits, earliest ? asDate(*earliest) : std::nullopt};
}

LMSpecsScanner::Names LMSpecsScanner::namesOf(const QByteArray& listing) {
    // Each name's composed form, which the rules compare, and the name on disk, which paths are built from.
    QHash<QString, QString> names;
    for (qsizetype at = 0; at < listing.size();) {
        const char* raw = listing.constData() + at;
        // The listing holds each name followed by a zero byte; the 1 steps over that byte to the
        // next name.
        at += qsizetype(std::strlen(raw)) + 1;
        const QString name = QFile::decodeName(raw);
        names.insert(name.normalized(QString::NormalizationForm_C), name);
    }
    Names out;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.key().startsWith(u"ТЗ"_s) && it.key().endsWith(u".md"_s)) out.tz << it.key();
        if (it.key().startsWith(u"ОТЗЫВ"_s) && it.key().endsWith(u".md"_s)) out.reviews << it.key();
    }
    // Puts the main card first and the rest in code order. The `b != main` part keeps the
    // comparison false for equal names, as std::sort demands. Sorting is also needed for the
    // cache: a QHash yields names in no fixed order, while stamps are compared place by place.
    std::sort(out.tz.begin(), out.tz.end(), [](const QString& a, const QString& b) {
        const QString main = u"ТЗ.md"_s;
        if (a == main || b == main) return a == main && b != main;
        return a < b;
    });
    std::sort(out.reviews.begin(), out.reviews.end());
    // The first name found in this order wins, so README.md counts only when neither of the others
    // exists. Composed forms matter here: "Й" may be stored on disk as "И" with a separate breve.
    for (const QString& name : {u"ОТКРОЙМЕНЯ.md"_s, u"ОТКРОЙ МЕНЯ.md"_s, u"README.md"_s})
        if (out.readme.isEmpty() && names.contains(name)) out.readme = name;
    out.readmeOnDisk = names.value(out.readme, out.readme);
    out.hasDecisions = names.contains(u"DECISIONS.md"_s);
    // `filesAt` computes indices from this order: read-me, cards, reviews, decisions. A new kind
    // of document must be added in both places. `onDisk` runs parallel to it.
    if (!out.readme.isEmpty()) out.stamped << out.readme;
    out.stamped << out.tz << out.reviews;
    if (out.hasDecisions) out.stamped << u"DECISIONS.md"_s;
    for (const QString& name : out.stamped)
        out.onDisk.push_back(QFile::encodeName(names.value(name, name)));
    return out;
}

LMSpecFiles LMSpecsScanner::files(const QString& dir, const QString& code) {
    return filesAt(AT_FDCWD, QFile::encodeName(dir), dir, code);
}

LMSpecFiles LMSpecsScanner::filesAt(int parent, const QByteArray& name, const QString& dir,
                                    const QString& code) {
    // Everything below is named relative to the folder opened once.
    const Fd folder = openFolder(parent, name);
    // A folder that cannot be opened or listed gives an empty listing and goes on through the same
    // steps, ending in a finding without documents.
    QByteArray listing;
    if (folder)
        forEachEntry(folder.get(), [&](const char* entry, unsigned char) {
            listing.append(entry, qsizetype(std::strlen(entry)) + 1);
        });
    const auto hit = m_cache.find(dir);
    const bool sameListing = hit != m_cache.end() && hit->listing == listing;
    Names fresh;
    if (!sameListing) fresh = namesOf(listing);
    // May refer into the cached entry, so that entry must not be changed while `names` is still in
    // use.
    const Names& names = sameListing ? hit->names : fresh;

    // Taken before any text is read: a file edited in between then has a newer time than the
    // stored stamp and is read again at the next call. A file that cannot be checked gets 0, which
    // keeps the times parallel to the names.
    Stamp stamp;
    for (const QByteArray& file : names.onDisk)
        stamp.times.push_back(mtimeAt(folder.get(), file.constData()).value_or(0));
    // The card part names the code too: a new code with equal card times must read the new card.
    const std::optional<QString> card =
        plainCode(code) ? std::optional(cardsDir + u'/' + code + u".txt"_s) : std::nullopt;
    if (card) {
        stamp.cardCode = code;
        stamp.card = mtime(*card);
    }
    std::optional<double> history;
    if (folder) {
        // Git appends to this log when HEAD moves, so a new commit changes its time; the index
        // stands in where there is no such log.
        history = mtimeAt(folder.get(), ".git/logs/HEAD");
        if (!history) history = mtimeAt(folder.get(), ".git/index");
    }
    stamp.history = history.value_or(0);
    // Times alone miss a rename: a card renamed from "ТЗ-1.md" to "ТЗ-2.md" keeps its change time,
    // so the names are compared as well.
    if (hit != m_cache.end() && hit->stamp == stamp && hit->names.stamped == names.stamped) {
        // Some other file came or went. The finding still holds; only the listing is renewed, so
        // that the next call can skip `namesOf`.
        if (!sameListing) {
            hit->listing = listing;
            hit->names = names;
        }
        return hit->files;
    }

    auto read = [&](qsizetype at, qint64 limit) {
        const FileContents file = readRegularFileStartAt(folder.get(), names.onDisk[size_t(at)], limit);
        return file.status == FileContents::Status::Read ? QString::fromUtf8(file.data) : QString();
    };
    // With a read-me, two cards, one review and a decisions file, the cards start at 1, the
    // reviews at 3 and the decisions sit at 4, the last of five.
    const qsizetype tzAt = names.readme.isEmpty() ? 0 : 1;
    const qsizetype reviewsAt = tzAt + names.tz.size();
    LMSpecFiles f;
    for (qsizetype i = 0; i < names.tz.size(); ++i)
        f.tz.push_back({names.tz[i], read(tzAt + i, 20000)});
    // Qualified because the local `read` hides the member of that name.
    if (card) f.card = LMSpecsScanner::read(*card, 8000);
    if (!names.readme.isEmpty()) {
        f.readme = read(0, 30000);
        f.readmePath = dir + u'/' + names.readmeOnDisk;
    }
    QStringList reviewTexts;
    for (qsizetype i = 0; i < names.reviews.size(); ++i)
        reviewTexts << read(reviewsAt + i, 15000);
    f.otzyv = reviewTexts.join(u'\n');
    if (names.hasDecisions) f.decisions = read(names.stamped.size() - 1, 30000);
    // Git is not run without one of the two history files: started in a plain folder, it would
    // search the parent folders and report a surrounding repository's commits.
    if (history)
        std::tie(f.commits, f.firstCommit) =
            git(dir, m_scanEnvironment ? *m_scanEnvironment : gitEnvironment());
    // `latest` covers all the stamped documents and `tzLatest` only the task cards among them. The
    // card from cardsDir and the git history affect the stamp but not these dates.
    std::optional<double> tzLatest, latest;
    for (qsizetype i = 0; i < names.stamped.size(); ++i) {
        const double t = stamp.times[size_t(i)];
        if (!latest || t > *latest) latest = t;
        if (i >= tzAt && i < reviewsAt && (!tzLatest || t > *tzLatest)) tzLatest = t;
    }
    if (latest) f.touched = asDate(*latest);
    if (tzLatest) f.tzTouched = asDate(*tzLatest);
    m_cache.insert(dir, {listing, names, stamp, f});
    return f;
}

QHash<QString, LMSpecFiles> LMSpecsScanner::scan(const QStringList& extra,
                                                 const QHash<QString, QString>& codes) {
    // One environment for every git run of the scan: taking it apart costs as much as a run's set-up.
    m_scanEnvironment = gitEnvironment();
    // Clears the environment on every way out, so a later direct call of `files` takes a fresh
    // one.
    const auto done = qScopeGuard([this] { m_scanEnvironment.reset(); });
    // The root's folders are opened relative to the root, opened once.
    const Fd top = openFolder(AT_FDCWD, QFile::encodeName(root));
    QStringList candidates;
    QHash<QString, QString> folders;
    if (top)
        for (const auto& [name, isDir] : list(top.get())) {
            // Names starting with a dot or underscore are left out here only; such a folder still
            // gets in through `extra`.
            if (name.startsWith(u'.') || name.startsWith(u'_')) continue;
            candidates << root + u'/' + name;
            if (isDir) folders.insert(candidates.back(), name);
        }
    candidates << extra;
    // Keeps the first of equal paths, so a folder both listed and in `extra` is handled once,
    // through the open root.
    candidates.removeDuplicates();
    const QSet<QString> extras(extra.begin(), extra.end());
    QHash<QString, LMSpecFiles> out;
    for (const QString& dir : candidates) {
        const auto listed = folders.constFind(dir);
        // Folders listed as such in the root need no second check; anything else, extra paths
        // included, must prove to be a folder.
        if (listed == folders.constEnd() && !QFileInfo(dir).isDir()) continue;
        const QString code = codes.isEmpty() ? QString() : codes.value(LMQueueLive::norm(dir));
        LMSpecFiles f = listed != folders.constEnd()
                            ? filesAt(top.get(), QFile::encodeName(*listed), dir, code)
                            : files(dir, code);
        // A folder without task cards is reported only if the caller asked for it by name.
        if (f.tz.empty() && !extras.contains(dir)) continue;
        out.insert(dir, std::move(f));
    }
    return out;
}
