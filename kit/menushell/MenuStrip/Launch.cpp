/*
 * Finds application bundles on disk, starts them, and asks running ones to quit. bundlePath()
 * turns a bundle id into a path by reading each Info.plist, and launch() starts the program inside
 * such a path. terminate() sends the signal, using runsFrom() to make sure that a recorded pid
 * still belongs to the bundle. LMStripRestart joins the two halves of a restart: it polls until
 * the old copy is gone, then calls the launch action once.
 */
#include "kit/basics/SingleInstance.h"
#include "kit/hub/VeltaSupervisor.h"
#include "kit/menushell/MenuStrip.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <signal.h>

namespace {

// The bundle's program, a plain name in Contents/MacOS that is an executable file.
bool runnable(const QString& path) {
    const std::optional<QString> program = LMLiveSystem::program(path);
    if (!program) return false;
    const QFileInfo file(*program);
    return file.isFile() && file.isExecutable();
}

} // namespace

namespace LMStripLaunch {

QStringList folders() {
    // The home folder comes first, so a user's own copy wins over a shared one with the same id.
    return {LMMenuBar::home() + QStringLiteral("/Applications"), QStringLiteral("/Applications")};
}

std::optional<QString> bundlePath(const QString& bundle, const QStringList& folders) {
    if (bundle.isEmpty()) return std::nullopt;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // Sorted by name, so that among several copies with one id the choice does not depend on
        // directory order.
        for (const QString& name :
             dir.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = dir.filePath(name);
            const std::optional<QVariantMap> info =
                PropertyList::readDict(path + QStringLiteral("/Contents/Info.plist"));
            if (!info || PropertyList::string(*info, QStringLiteral("CFBundleIdentifier")) != bundle)
                continue;
            // A match that cannot run does not end the search; a later copy may still serve.
            if (runnable(path)) return path;
        }
    }
    return std::nullopt;
}

bool runsFrom(qint64 pid, const QString& path, const QString& proc) {
    if (pid <= 0 || path.isEmpty()) return false;
    // Resolves the link to the program file. The result is empty when the process has ended or its
    // link cannot be read.
    const QString exe = QFileInfo(proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe"))
                            .canonicalFilePath();
    // The bundle's path is resolved too, or one reached through a symbolic link would never match.
    const QString bundle = QFileInfo(path).canonicalFilePath();
    // The added slash keeps "/Applications/A.app" from matching a program inside
    // "/Applications/A.app2".
    return !exe.isEmpty() && !bundle.isEmpty() && exe.startsWith(bundle + QLatin1Char('/'));
}

std::optional<QString> launch(const QString& path) {
    const std::optional<QString> program = LMLiveSystem::program(path);
    if (!program) return QStringLiteral("no program in the bundle");
    return launchDetached(*program, {});
}

} // namespace LMStripLaunch

namespace LMStripLaunch {

bool terminate(const QString& bundle, qint64 recordPid, const std::optional<QString>& path) {
    // A copy found here settles the answer, even if the signal fails. The pid must be positive,
    // because kill() takes zero and negative numbers as process groups. True means that the signal
    // was sent, not that the program has ended.
    if (const std::optional<LMRunningApp> copy =
            LMSingleInstance::other(bundle, QCoreApplication::applicationPid()))
        return copy->pid > 0 && ::kill(pid_t(copy->pid), SIGTERM) == 0;
    // The system may have given a recorded pid to another process, so it is signaled only while
    // its program lies inside the bundle.
    if (path && runsFrom(recordPid, *path)) return ::kill(pid_t(recordPid), SIGTERM) == 0;
    return false;
}

std::optional<QString> monitorApp(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/Острел.app");
        if (QFileInfo(path).isDir() && runnable(path)) return path;
    }
    return std::nullopt;
}

std::optional<QString> systemMonitor(const QString& path) {
    // With an empty list findExecutable() searches the PATH of this process.
    const QStringList dirs =
        path.isEmpty() ? QStringList{} : path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name :
         {QStringLiteral("gnome-system-monitor"), QStringLiteral("plasma-systemmonitor")}) {
        const QString found = QStandardPaths::findExecutable(name, dirs);
        if (!found.isEmpty()) return found;
    }
    return std::nullopt;
}

} // namespace LMStripLaunch

LMStripRestart::LMStripRestart(std::function<bool()> gone, std::function<void()> launch)
    : m_gone(std::move(gone))
    , m_launch(std::move(launch))
    , m_deadline(Clock::shared().now().addSecs(10)) {
    // The first look comes after 2 seconds, later ones every 250 ms. At 10 seconds from
    // construction the launch goes ahead even if the old copy still runs.
    m_timer = Clock::shared().after(std::chrono::seconds(2), [this] { check(); });
}

LMStripRestart::~LMStripRestart() = default;

void LMStripRestart::check() {
    // The repeating timer may tick again after the launch.
    if (m_done) return;
    if (m_gone() || Clock::shared().now() >= m_deadline) {
        // Set before the call, so a check() entered from within the launch action cannot launch
        // twice.
        m_done = true;
        m_launch();
        return;
    }
    if (!m_repeating) {
        m_repeating = true;
        // This code runs inside the first timer's own action; parking that timer keeps it alive
        // while m_timer takes the repeating one.
        m_spent = std::move(m_timer);
        m_timer = Clock::shared().after(
            std::chrono::milliseconds(250), [this] { check(); }, Clock::Repeat::repeating);
    }
}
