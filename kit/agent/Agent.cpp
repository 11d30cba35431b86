#include "kit/agent/Agent.h"

#include <QCoreApplication>
#include <QEvent>

#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QCoro/QCoroTask>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<LMAgent*> g_agent{nullptr};

LMSystemAgent& systemAgent() {
    static LMSystemAgent agent;
    return agent;
}

bool isFolder(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool listable(const QString& path) {
    DIR* dir = opendir(QFile::encodeName(path).constData());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// The XDG user folders named in user-dirs.dirs, with the usual names where it is silent.
QStringList userFolders(const QString& home) {
    QHash<QString, QString> folders = {
        {QStringLiteral("XDG_DESKTOP_DIR"), home + QStringLiteral("/Desktop")},
        {QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents")},
        {QStringLiteral("XDG_DOWNLOAD_DIR"), home + QStringLiteral("/Downloads")}};
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = config.startsWith(QLatin1Char('/')) ? config : home + QStringLiteral("/.config");
    QFile file(base + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(QStringLiteral(R"(^\s*(XDG_[A-Z]+_DIR)="([^"]*)\"\s*$)"));
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
            if (!m.hasMatch() || !folders.contains(m.captured(1))) continue;
            QString value = m.captured(2);
            if (value.startsWith(QLatin1String("$HOME"))) value = home + value.mid(5);
            if (value.startsWith(QLatin1Char('/'))) folders[m.captured(1)] = value;
        }
    }
    return folders.values();
}

} // namespace

LMAgent& LMAgent::shared() {
    LMAgent* agent = g_agent.load(std::memory_order_acquire);
    return agent != nullptr ? *agent : systemAgent();
}

void LMAgent::setShared(LMAgent* agent) {
    g_agent.store(agent, std::memory_order_release);
}

namespace {

// A value worked out at first use unless set before; set and read from any thread.
class Setting {
public:
    explicit Setting(std::function<QString()> initial)
        : m_initial(std::move(initial)) {}
    QString get() {
        const std::lock_guard guard(m_lock);
        if (!m_value) m_value = m_initial();
        return *m_value;
    }
    void set(QString value) {
        const std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }

private:
    std::mutex m_lock;
    std::optional<QString> m_value;
    const std::function<QString()> m_initial;
};

Setting& homeSetting() {
    static Setting setting([] {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            // The account's own home folder, where no HOME says otherwise.
            const passwd* user = ::getpwuid(::getuid());
            home = user != nullptr && user->pw_dir != nullptr ? QFile::decodeName(user->pw_dir)
                                                              : QDir::homePath();
        }
        return QDir::cleanPath(home);
    });
    return setting;
}

Setting& dirSetting() {
    static Setting setting(
        [] { return LMAgent::home() + QStringLiteral("/Library/Application Support/Lumora/agent"); });
    return setting;
}

Setting& tccSetting() {
    static Setting setting(
        [] { return QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db"); });
    return setting;
}

bool opens(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

QString LMAgent::home() {
    return homeSetting().get();
}

void LMAgent::setHome(QString home) {
    homeSetting().set(std::move(home));
}

QString LMAgent::dir() {
    return dirSetting().get();
}

void LMAgent::setDir(QString dir) {
    dirSetting().set(std::move(dir));
}

QString LMAgent::keyPath() {
    return dir() + QStringLiteral("/agent.key");
}

QString LMAgent::socketPath() {
    return dir() + QStringLiteral("/agent.sock");
}

QString LMAgent::logPath() {
    return home() + QStringLiteral("/Library/Logs/delmar-agent.log");
}

QStringList LMAgent::appCandidates() {
    return {home() + QStringLiteral("/Applications/Delmar Agent.app"),
            QStringLiteral("/Applications/Delmar Agent.app")};
}

std::optional<QString> LMAgent::appPath() {
    for (const QString& path : appCandidates())
        if (QFileInfo::exists(path)) return path;
    return std::nullopt;
}

QString LMAgent::systemTCC() {
    return tccSetting().get();
}

void LMAgent::setSystemTCC(QString path) {
    tccSetting().set(std::move(path));
}

QString LMAgent::servicePath() {
    return home() + QStringLiteral("/Library/LaunchAgents/app.delmar.agent.plist");
}

bool LMAgent::fullDiskAccess(const QString& home) {
    // The privacy databases and the folders they guard, where the system has them.
    if (opens(systemTCC()) ||
        opens(home + QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db")))
        return true;
    for (const char* folder : {"Library/Safari", "Library/Mail", "Library/Messages", "Library/Cookies"}) {
        const QString path = home + QLatin1Char('/') + QLatin1String(folder);
        if (isFolder(path) && listable(path)) return true;
    }
    // Elsewhere the home folder and the person's usual folders must be listable.
    if (!listable(home)) return false;
    for (const QString& folder : userFolders(home))
        if (isFolder(folder) && !listable(folder)) return false;
    return true;
}

std::optional<QString> LMSystemAgent::install() {
    const std::optional<QString> app = appPath();
    if (!app)
        return QStringLiteral("нет программы Delmar Agent.app в ~/Applications — собери: "
                              "~/Projects/lumora/tools/agent-install.sh");
    const QString program = *app + QStringLiteral("/Contents/MacOS/delmar-agent");
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("в ") + *app + QStringLiteral(" нет исполняемого файла агента");
    return QStringLiteral("служба записана, но агент не отвечает — смотри ") + home() +
           QStringLiteral("/Library/Logs/delmar-agent.log");
}

bool LMSystemAgent::restart() {
    return false;
}

namespace LMAgentShell {

Result run(const QString& program, const QStringList& arguments, double timeout) {
    ExecOptions options{.timeout = timeout, .killGrace = std::chrono::milliseconds(2000)};
    const RunResult r = QCoro::waitFor(exec(program, arguments, std::move(options)));
    // Called from a worker thread with no event loop of its own: what the wait left to delete later
    // would never be deleted there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (r.code == -1 && r.out.isEmpty()) return {127, r.err};
    return {r.code, r.out + r.err};
}

} // namespace LMAgentShell
