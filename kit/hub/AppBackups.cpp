/*
 * Finds an app's stored backups and runs the external version script to roll back to one. Listing
 * reads folder names of the form stamp, "__", version, ".noindex" and lets a version note inside
 * the folder override the version in the name. A rollback checks the script file, runs it through
 * bash, turns its exit code and last output line into an outcome, and hands that to the callback
 * from the event loop. The folder name kept in each item is what the script later receives, so it
 * must stay unaltered.
 */
#include "kit/hub/AppBackups.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Setting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace LMAppBackups {

namespace {

const QString kEnding = QStringLiteral(".noindex");
const QString kMark = QStringLiteral("__");
const QString kVersionLine = QStringLiteral("версия: ");

Setting<QString>& scriptSetting() {
    static Setting<QString> setting;
    return setting;
}

// The version tool writes the file; whatever stands there is read only as a regular file of a note's
// size.
QString readText(const QString& path) {
    // 64 << 10 is 65536 bytes, that is 64 KiB.
    constexpr qint64 kNoteLimit = qint64(64) << 10;
    const FileContents file = readRegularFile(path, kNoteLimit);
    if (file.status != FileContents::Status::Read) return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens during this conversion to QString, so hasError() means something only after
    // it.
    const QString text = decoder.decode(file.data);
    return decoder.hasError() ? QString() : text;
}

// The last line that holds anything, split at line feeds only.
std::optional<QString> lastLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) return std::nullopt;
    return lines.last();
}

QString cannotStart(const QString& why) {
    return QStringLiteral("Не запустился appver.sh: ") + why;
}

} // namespace

QString root(const QProcessEnvironment& env) {
    const QString chosen = env.value(QStringLiteral("LM_BACKUPS"));
    if (!chosen.isEmpty()) return chosen;
    return Paths::accountHome() + QStringLiteral("/Projects/_app-backups");
}

QString script() {
    return scriptSetting().get(
        [] { return Paths::accountHome() + QStringLiteral("/Projects/lumora/tools/appver.sh"); });
}

void setScript(const QString& path) {
    scriptSetting().set(path);
}

// The text carries no zone, so the stamp is taken as local time.
std::optional<QDateTime> stamp(const QString& text) {
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString name(const QString& appPath) {
    // Drops only the last suffix: "My.App.app" gives "My.App".
    return QFileInfo(Paths::lastComponent(appPath)).completeBaseName();
}

std::optional<Name> parse(const QString& folder) {
    if (!folder.endsWith(kEnding)) return std::nullopt;
    const qsizetype mark = folder.indexOf(kMark);
    if (mark < 0) return std::nullopt;
    // The ending holds no "__", so the first one lies before it.
    const qsizetype from = mark + kMark.size();
    // For "2024-01-02_03-04-05__1.2.noindex" the mark is at 19 and the version starts at 21; 32
    // characters less 8 for the ending and 21 leave 3, "1.2". An unreadable stamp leaves the date
    // empty but still yields a name, so such a backup is listed without a date.
    return Name{stamp(folder.left(mark)), folder.mid(from, folder.size() - kEnding.size() - from)};
}

QList<Item> list(const QString& app, const QString& root) {
    const QString folder = root + QLatin1Char('/') + app;
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    // Plain string order, newest stamp first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });
    QList<Item> items;
    for (const QString& entry : std::as_const(names)) {
        const std::optional<Name> read = parse(entry);
        if (!read) continue;
        const QString backup = folder + QLatin1Char('/') + entry;
        const QString appPath = backup + QLatin1Char('/') + app + QStringLiteral(".app");
        // A folder that doesn't hold the app itself is left out, since it has nothing to offer for
        // a rollback.
        if (!QFileInfo::exists(appPath)) continue;
        // The folder's version stands unless the note has a version line; a missing, oversized or
        // non-UTF-8 note reads as empty text and changes nothing.
        QString version = read->version;
        for (const QString& line :
             readText(backup + QStringLiteral("/ВЕРСИЯ.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(kVersionLine)) {
                version = line.mid(kVersionLine.size());
                break;
            }
        items.append(Item{entry, version, read->date, appPath});
    }
    return items;
}

QString shownVersion(const QString& version) {
    // Strips a build suffix that directly follows a digit: "1.2 (345)" and "1.2+abc" both become
    // "1.2", while "beta (2)" stays whole.
    static const QRegularExpression build(
        QStringLiteral("(?<=[0-9])( \\([0-9A-Za-z.]+\\)|\\+[0-9A-Za-z.]+)"));
    QString shown = version;
    return shown.remove(build);
}

QString title(const Item& item) {
    const QString version = shownVersion(item.version);
    if (!item.date) return version;
    return version + QStringLiteral(" · ") +
           QLocale(QLocale::Russian, QLocale::Russia)
               .toString(item.date->toLocalTime(), QStringLiteral("d MMM, HH:mm"));
}

// Parameters are taken by value because the coroutine can outlive the caller's variables while it
// waits for the process.
QCoro::Task<Outcome> run(QString app, std::optional<Item> item) {
    const QString path = script();
    const QFileInfo info(path);
    // exists() follows links, so a dangling link looks absent; the second test sends it on to the
    // ownership check instead of reporting a missing file.
    if (!info.exists() && !info.isSymLink())
        co_return Outcome{false, cannotStart(QStringLiteral("нет файла ") + path)};
    // What runs with the person's rights must be theirs alone to change.
    if (!Paths::isOwnFile(path))
        co_return Outcome{false,
                          cannotStart(path + QStringLiteral(" — не свой файл или его могут менять другие"))};
    // Bash gets the script as an argument, so the file needs no execute permission. Without an
    // item no folder is passed and the choice is left to the script.
    QStringList arguments{path, QStringLiteral("rollback"), app};
    if (item) arguments.append(item->folder);
    const QString bash = QStringLiteral("/bin/bash");
    ExecOptions options{.mergeOutput = true};
    const RunResult result = co_await exec(bash, arguments, std::move(options));
    // A code of -1 is reported as a failure to start, with the error text; other non-zero codes
    // mean that the rollback itself failed.
    if (result.code == -1) co_return Outcome{false, cannotStart(result.err)};
    const bool success = result.code == 0;
    const QString fallback = success ? QStringLiteral("Откат выполнен") : QStringLiteral("Откат не удался");
    // Output that is not UTF-8 says nothing the person could read: the status alone speaks.
    const std::optional<QString> said = result.outInvalid ? std::nullopt : lastLine(result.out);
    co_return Outcome{success, said.value_or(fallback)};
}

void rollback(const QString& app, const std::optional<Item>& item, Done done) {
    // The lambda captures nothing: a coroutine's captures would die with this temporary, while its
    // by-value parameters live in the coroutine's own frame.
    [](QString app, std::optional<Item> item, Done done) -> QCoro::Task<> {
        const Outcome outcome = co_await run(std::move(app), std::move(item));
        // Queued, so `done` never runs inside the call that started the rollback.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, outcome] { done(outcome.success, outcome.message); },
            Qt::QueuedConnection);
    }(app, item, std::move(done));
}

} // namespace LMAppBackups
