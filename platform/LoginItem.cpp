#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace LoginItem {

QString entryPath() {
    return Paths::config() + QStringLiteral("/autostart/app.delmar.arkel.desktop");
}

bool enabled() {
    // A desktop entry is a few lines; one far larger is read no further, and counts as an entry.
    const FileContents file = readRegularFile(entryPath(), 64 * 1024);
    // An entry that exists but cannot be read still starts the program at login.
    if (file.status == FileContents::Status::Missing || file.status == FileContents::Status::NotRegular)
        return false;
    static const QRegularExpression hidden(QStringLiteral("^\\s*Hidden\\s*=\\s*true\\s*$"),
                                           QRegularExpression::MultilineOption);
    return !hidden.match(QString::fromUtf8(file.data)).hasMatch();
}

namespace {

// Desktop entry Exec quoting: a path with spaces or specials is wrapped in double quotes with
// `"`, `` ` ``, `$` and `\` escaped.
QString quoted(const QString& path) {
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped + u'"';
}

} // namespace

bool isBuild(const QString& program) {
    return program.contains(QStringLiteral("/build/"));
}

QStringList installedCandidates() {
    QStringList candidates{Paths::home() + QStringLiteral("/.local/bin/arkel")};
    for (const QString& folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (folder.startsWith(QLatin1Char('/'))) candidates.append(folder + QStringLiteral("/arkel"));
    return candidates;
}

QString programFor(const QString& running, const QStringList& installed) {
    if (!isBuild(running)) return running;
    for (const QString& candidate : installed) {
        const QFileInfo info(candidate);
        // A link into the build folder would start the build at login after all.
        if (info.isFile() && info.isExecutable() && !isBuild(info.canonicalFilePath())) return candidate;
    }
    return running;
}

bool registerApp() {
    if (!Paths::makeDir(QFileInfo(entryPath()).absolutePath(), 0700)) return false;
    const QString program = programFor(QCoreApplication::applicationFilePath(), installedCandidates());
    if (program.isEmpty()) return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Arkel\n"
                                         "Exec=%1\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quoted(program).replace(u'%', QStringLiteral("%%")));
    return !writeFileAtomically(entryPath(), entry.toUtf8(), 0600).has_value();
}

bool unregisterApp() {
    QFile file(entryPath());
    if (!QFileInfo(entryPath()).exists() && !QFileInfo(entryPath()).isSymLink()) return true;
    return file.remove();
}

} // namespace LoginItem
