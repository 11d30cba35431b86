#include "kit/projects/Specs/Scanner.h"
#include "kit/gateway/QueueLive.h"

#include "kit/projects/Specs/Chars.h"
#include "kit/projects/Specs/Parse.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The names in a folder, with whether each is a folder (links followed); empty when it cannot be listed.
std::vector<std::pair<QString, bool>> list(const QString& dir) {
    std::vector<std::pair<QString, bool>> out;
    const QByteArray path = QFile::encodeName(dir);
    DIR* folder = ::opendir(path.constData());
    if (!folder) return out;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isDir = ::stat((path + '/' + name).constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        out.emplace_back(QFile::decodeName(name), isDir);
    }
    ::closedir(folder);
    return out;
}

// The folder's entries: each name's composed form, which the rules compare, and the name on disk,
// which paths are built from.
QHash<QString, QString> entries(const QString& dir) {
    QHash<QString, QString> out;
    for (const auto& [name, isDir] : list(dir))
        out.insert(name.normalized(QString::NormalizationForm_C), name);
    return out;
}

bool exists(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<QDateTime> asDate(double seconds) {
    return LMSpecsParse::moment(seconds * 1000.0);
}

} // namespace

LMSpecsScanner::LMSpecsScanner()
    : root(Paths::home() + u"/Projects"_s)
    , cardsDir(Paths::home() + u"/Projects/tz/cards"_s) {}

bool LMSpecsScanner::plainCode(const QString& code) {
    static const QRegularExpression plain(u"^[A-Za-z0-9._-]+$"_s);
    return !code.startsWith(u'.') && plain.match(code).hasMatch();
}

double LMSpecsScanner::mtime(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

QString LMSpecsScanner::read(const QString& path, qint64 limit) {
    const FileContents file = readRegularFileStart(path, std::max<qint64>(0, limit));
    return file.status == FileContents::Status::Read ? QString::fromUtf8(file.data) : QString();
}

QString LMSpecsScanner::run(const QStringList& arguments) const {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        env.insert(name, system.value(name));
    env.insert(u"GIT_OPTIONAL_LOCKS"_s, u"0"_s);
    ExecOptions options;
    options.env = env;
    options.timeout = gitTimeout;
    options.killGrace = std::chrono::milliseconds(2000);
    const RunResult result = execBlocking(u"/usr/bin/git"_s, arguments, options);
    return result.code == 0 ? result.out : QString();
}

std::pair<std::vector<LMSpecCommit>, std::optional<QDateTime>> LMSpecsScanner::git(const QString& dir) const {
    std::vector<LMSpecCommit> commits;
    const QString log = run({u"-C"_s, dir, u"log"_s, u"-n"_s, u"5"_s, u"--format=%h%x09%ct%x09%s"_s});
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype first = line.indexOf(u'\t');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u'\t', first + 1);
        if (second < 0) continue;
        LMSpecCommit commit;
        commit.hash = line.left(first);
        bool number = false;
        const double seconds = line.mid(first + 1, second - first - 1).toDouble(&number);
        if (number) commit.date = asDate(seconds);
        const QString subject = line.mid(second + 1);
        commit.subject = subject.size() > 200 && Text::graphemeCount(subject) > 200
                             ? LMSpecsChars::trimSpaces(LMSpecsChars::firstCharacters(subject, 199)) + u'…'
                             : subject;
        commits.push_back(commit);
    }
    std::optional<double> earliest;
    const QString roots = run({u"-C"_s, dir, u"log"_s, u"--max-parents=0"_s, u"--format=%ct"_s, u"HEAD"_s});
    for (const QString& line : roots.split(u'\n', Qt::SkipEmptyParts)) {
        bool number = false;
        const double seconds = line.toDouble(&number);
        if (number && (!earliest || seconds < *earliest)) earliest = seconds;
    }
    return {commits, earliest ? asDate(*earliest) : std::nullopt};
}

LMSpecFiles LMSpecsScanner::files(const QString& dir, const QString& code) {
    const QHash<QString, QString> names = entries(dir);
    auto path = [&](const QString& name) { return dir + u'/' + names.value(name, name); };

    QStringList tz, reviews;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.key().startsWith(u"ТЗ"_s) && it.key().endsWith(u".md"_s)) tz << it.key();
        if (it.key().startsWith(u"ОТЗЫВ"_s) && it.key().endsWith(u".md"_s)) reviews << it.key();
    }
    std::sort(tz.begin(), tz.end(), [](const QString& a, const QString& b) {
        const QString main = u"ТЗ.md"_s;
        if (a == main || b == main) return a == main && b != main;
        return a < b;
    });
    std::sort(reviews.begin(), reviews.end());
    QString readme;
    for (const QString& name : {u"ОТКРОЙМЕНЯ.md"_s, u"ОТКРОЙ МЕНЯ.md"_s, u"README.md"_s})
        if (readme.isEmpty() && names.contains(name)) readme = name;
    const bool hasDecisions = names.contains(u"DECISIONS.md"_s);
    const std::optional<QString> card =
        plainCode(code) ? std::optional(cardsDir + u'/' + code + u".txt"_s) : std::nullopt;
    std::optional<QString> history;
    for (const QString& candidate : {dir + u"/.git/logs/HEAD"_s, dir + u"/.git/index"_s})
        if (!history && exists(candidate)) history = candidate;

    QStringList stamped;
    if (!readme.isEmpty()) stamped << readme;
    stamped << tz << reviews;
    if (hasDecisions) stamped << u"DECISIONS.md"_s;
    QStringList parts;
    QHash<QString, double> times;
    for (const QString& name : stamped) {
        times.insert(name, mtime(path(name)));
        parts << name + u'@' + QString::number(times.value(name), 'g', 17);
    }
    // The card part names the code too: a new code with equal card times must read the new card.
    const QString stamp = parts.join(u'|') + u"|card@"_s + (card ? code : QString()) + u'@' +
                          QString::number(card ? mtime(*card) : 0, 'g', 17) + u"|git@"_s +
                          QString::number(history ? mtime(*history) : 0, 'g', 17);
    if (const auto hit = m_cache.constFind(dir); hit != m_cache.constEnd() && hit->stamp == stamp)
        return hit->files;

    LMSpecFiles f;
    for (const QString& name : tz)
        f.tz.push_back({name, read(path(name), 20000)});
    if (card) f.card = read(*card, 8000);
    if (!readme.isEmpty()) {
        f.readme = read(path(readme), 30000);
        f.readmePath = path(readme);
    }
    QStringList reviewTexts;
    for (const QString& name : reviews)
        reviewTexts << read(path(name), 15000);
    f.otzyv = reviewTexts.join(u'\n');
    if (hasDecisions) f.decisions = read(path(u"DECISIONS.md"_s), 30000);
    if (history) std::tie(f.commits, f.firstCommit) = git(dir);
    std::optional<double> tzLatest, latest;
    for (const QString& name : stamped) {
        const double t = times.value(name);
        if (!latest || t > *latest) latest = t;
        if (tz.contains(name) && (!tzLatest || t > *tzLatest)) tzLatest = t;
    }
    if (latest) f.touched = asDate(*latest);
    if (tzLatest) f.tzTouched = asDate(*tzLatest);
    m_cache.insert(dir, {stamp, f});
    return f;
}

QHash<QString, LMSpecFiles> LMSpecsScanner::scan(const QStringList& extra,
                                                 const QHash<QString, QString>& codes) {
    QStringList candidates;
    QSet<QString> folders;
    for (const auto& [name, isDir] : list(root)) {
        if (name.startsWith(u'.') || name.startsWith(u'_')) continue;
        candidates << root + u'/' + name;
        if (isDir) folders.insert(candidates.back());
    }
    candidates << extra;
    candidates.removeDuplicates();
    QHash<QString, LMSpecFiles> out;
    for (const QString& dir : candidates) {
        if (!folders.contains(dir) && !QFileInfo(dir).isDir()) continue;
        LMSpecFiles f = files(dir, codes.isEmpty() ? QString() : codes.value(LMQueueLive::norm(dir)));
        if (f.tz.empty() && !extra.contains(dir)) continue;
        out.insert(dir, std::move(f));
    }
    return out;
}
