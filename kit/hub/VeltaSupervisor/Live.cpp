/*
 * Answers what the supervisor asks about this computer, mostly by running short child processes
 * and reading their exit code or text, otherwise by looking at files. Tool paths are fetched from
 * one shared setting at each use, while systemctl's comes from LMAgent. A tool that cannot be
 * started yields code 127, so the checks that need code 0 answer false. Bundles are found by
 * appPath, whose result feeds open and version.
 */
#include "kit/hub/VeltaSupervisor.h"

#include "kit/agent/Agent.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/Setting.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// Built on first use, and one instance serves the whole process, so a value set through setTools
// reaches every LMLiveSystem.
Setting<LMLiveSystem::Tools>& toolSetting() {
    static Setting<LMLiveSystem::Tools> setting;
    return setting;
}

LMLiveSystem::Tools currentTools() {
    return toolSetting().get([] { return LMLiveSystem::Tools{}; });
}

// Only the person's own processes: another account's program of the same name is not ours to judge
// or to end.
QStringList ownProcess(const QString& exe) {
    // pgrep and pkill take these same options, so running and stop select by the same rule; -x
    // demands a match of the whole name.
    return {QStringLiteral("-x"), QStringLiteral("-u"), QString::number(::getuid()), exe};
}

LMRun::Out systemctl(const QStringList& arguments, double timeout) {
    // --user addresses the person's own service manager instead of the system-wide one.
    return LMRun::run(LMAgent::systemctl(), QStringList{QStringLiteral("--user")} + arguments, std::nullopt,
                      timeout);
}

QString unitName(const QString& label) {
    return label + QStringLiteral(".service");
}

// Follows symbolic links, so a dangling link counts as absent.
bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

} // namespace

LMLiveSystem::Tools LMLiveSystem::tools() {
    return currentTools();
}

void LMLiveSystem::setTools(Tools tools) {
    toolSetting().set(std::move(tools));
}

std::optional<QString> LMLiveSystem::appPath(const LMModule& module) {
    if (module.app.isEmpty()) return std::nullopt;
    const QString bundle = module.app + QStringLiteral(".app");
    const QString mine = LMHub::home() + QStringLiteral("/Applications/") + bundle;
    // The person's own copy wins when both folders hold the bundle.
    if (exists(mine)) return mine;
    const QString shared = currentTools().systemApplications + QLatin1Char('/') + bundle;
    if (exists(shared)) return shared;
    return std::nullopt;
}

bool LMLiveSystem::running(const LMModule& module) {
    if (module.exe.isEmpty()) return false;
    return LMRun::run(currentTools().pgrep, ownProcess(module.exe), std::nullopt, 5).code == 0;
}

bool LMLiveSystem::portAlive(int port) {
    // Anchored at both ends because the runner mixes error output into the text: anything beyond
    // three digits fails the match.
    static const QRegularExpression status(QStringLiteral("\\A[0-9]{3}\\z"));
    const QStringList arguments{QStringLiteral("-s"),
                                QStringLiteral("-m"),
                                QStringLiteral("3"),
                                QStringLiteral("-o"),
                                QStringLiteral("/dev/null"),
                                QStringLiteral("-w"),
                                QStringLiteral("%{http_code}"),
                                QStringLiteral("http://127.0.0.1:") + QString::number(port) +
                                    QLatin1Char('/')};
    // Any HTTP status counts as alive: "404" with exit code 0 gives true, while a refused
    // connection makes curl print "000" and exit non-zero. Curl's own limit of 3 seconds normally
    // ends it before the runner's 5.
    const LMRun::Out out = LMRun::run(currentTools().curl, arguments, std::nullopt, 5);
    // A curl that is missing, killed or failed has heard no answer, whatever it printed.
    return out.code == 0 && status.match(out.text).hasMatch() && out.text != QLatin1String("000");
}

bool LMLiveSystem::agentRunning(const QString& label) {
    const LMRun::Out out = systemctl({QStringLiteral("is-active"), unitName(label)}, 5);
    // The printed word decides, trimmed of its newline; "activating" or "failed" gives false.
    return out.text.trimmed() == QLatin1String("active");
}

bool LMLiveSystem::agentKnown(const QString& label) {
    return exists(unitPath(label));
}

bool LMLiveSystem::start(const QString& agent) {
    const QString unit = unitName(agent);
    // The reload comes before enabling so that systemd sees a freshly written unit file. Both
    // results are dropped, as only the final start decides. With every call timing out, the limits
    // add up to 5 + 10 + 10 + 10 = 35 seconds.
    if (systemctl({QStringLiteral("is-enabled"), unit}, 5).code != 0) {
        (void)systemctl({QStringLiteral("daemon-reload")}, 10);
        (void)systemctl({QStringLiteral("enable"), unit}, 10);
    }
    // A running unit is left running.
    return systemctl({QStringLiteral("start"), unit}, 10).code == 0;
}

bool LMLiveSystem::restart(const QString& agent) {
    // Also starts a unit that was stopped, but unlike start it never enables one.
    return systemctl({QStringLiteral("restart"), unitName(agent)}, 10).code == 0;
}

bool LMLiveSystem::open(const QString& path) {
    const std::optional<QString> executable = program(path);
    // launchDetached gives an empty result on success, hence the negation.
    return executable && !launchDetached(*executable, {});
}

QString LMLiveSystem::version(const QString& path) {
    const std::optional<QVariantMap> info =
        PropertyList::readDict(path + QStringLiteral("/Contents/Info.plist"));
    // An unreadable Info.plist and a missing key both end as the empty string.
    return info
               ? PropertyList::string(*info, QStringLiteral("CFBundleShortVersionString")).value_or(QString())
               : QString();
}

std::optional<QString> LMLiveSystem::bootID() {
    const FileContents file = readRegularFile(currentTools().bootID, 4096);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    // The file's text ends in a newline, which must not become part of the id.
    const QString id = QString::fromUtf8(file.data).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

bool LMLiveSystem::stop(const QString& exe, double timeout) {
    if (exe.isEmpty()) return false;
    // The timeout bounds pkill itself; the signalled processes may still be running when this
    // returns.
    return LMRun::run(currentTools().pkill, ownProcess(exe), std::nullopt, timeout).code == 0;
}

std::optional<QString> LMLiveSystem::program(const QString& path) {
    const std::optional<QVariantMap> info =
        PropertyList::readDict(path + QStringLiteral("/Contents/Info.plist"));
    if (!info) return std::nullopt;
    const std::optional<QString> name = PropertyList::string(*info, QStringLiteral("CFBundleExecutable"));
    // One file name in Contents/MacOS: nothing that climbs out or breaks a line.
    if (!name || name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String("..") ||
        name->contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QChar c : *name)
        if (c.category() == QChar::Other_Control) return std::nullopt;
    // Only the name has been checked here, not that the file exists.
    return path + QStringLiteral("/Contents/MacOS/") + *name;
}

QString LMLiveSystem::unitPath(const QString& label) {
    return Paths::config() + QStringLiteral("/systemd/user/") + unitName(label);
}
