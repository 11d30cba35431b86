#include "kit/agent/Agent.h"

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Setting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

const QString serviceName = QStringLiteral("app.delmar.agent.service");
// Each systemctl run; a manager that hangs cannot hold the caller longer.
constexpr double runTimeout = 20;

Setting<QString> g_systemctl;

LMAgentShell::Result runSystemctl(const QStringList& arguments) {
    return LMAgentShell::run(LMAgent::systemctl(), QStringList{QStringLiteral("--user")} + arguments,
                             runTimeout);
}

bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

// One word of ExecStart=, for any path: systemd takes C escapes inside double quotes and expands
// specifiers everywhere. It never expands variables in the executable's name, so a "$" stays as it is
// ("$$" would reach the exec unchanged).
QString execWord(const QString& path) {
    QString word = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            word += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            word += QLatin1Char('%');
        word += c;
    }
    return word + QLatin1Char('"');
}

// A path after "append:": the rest of the line as it stands, specifiers expanded, no quoting.
QString outputPath(QString path) {
    return path.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace

QString LMAgent::servicePath() {
    return Paths::config() + QStringLiteral("/systemd/user/") + serviceName;
}

QString LMAgent::systemctl() {
    return g_systemctl.get([] { return QStringLiteral("/usr/bin/systemctl"); });
}

void LMAgent::setSystemctl(QString path) {
    g_systemctl.set(std::move(path));
}

std::optional<QString> LMAgent::unit(const QString& program) {
    const QString log = logPath();
    // A line break would end the line early and let the rest stand as settings of their own.
    if (hasControl(program) || hasControl(log)) return std::nullopt;
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "\n"
                          "[Service]\n"
                          "ExecStart=%2\n"
                          "Restart=always\n"
                          "RestartSec=5\n"
                          "StandardOutput=append:%3\n"
                          "StandardError=append:%3\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(QString::fromLatin1(appName), execWord(program), outputPath(log));
}

std::optional<QString> LMSystemAgent::install() {
    const std::optional<QString> app = appPath();
    if (!app)
        return QStringLiteral("нет программы ") + QString::fromLatin1(appName) +
               QStringLiteral(".app в ~/Applications — собери: ~/Projects/lumora/tools/agent-install.sh");
    const QString program = *app + QStringLiteral("/Contents/MacOS/") + QString::fromLatin1(exe);
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("в ") + *app + QStringLiteral(" нет исполняемого файла агента");

    const QString path = servicePath();
    QDir().mkpath(QFileInfo(path).path());
    QDir().mkpath(QFileInfo(logPath()).path());
    const std::optional<QString> text = unit(program);
    if (!text)
        return QStringLiteral("в пути агента или журнала управляющий символ — служба не записана: ") +
               program;
    const QByteArray bytes = text->toUtf8();

    const FileContents current = readRegularFile(path, 1 << 20);
    if (current.status != FileContents::Status::Read || current.data != bytes) {
        (void)runSystemctl({QStringLiteral("stop"), serviceName});
        if (const std::optional<QString> error = writeFileAtomically(path, bytes, defaultFileMode()))
            return QStringLiteral("не записалась служба: ") + *error;
        (void)runSystemctl({QStringLiteral("daemon-reload")});
    }

    if (runSystemctl({QStringLiteral("is-enabled"), serviceName}).status != 0) {
        const LMAgentShell::Result enabled = runSystemctl({QStringLiteral("enable"), serviceName});
        if (enabled.status != 0 && !enabled.output.contains(QLatin1String("already")))
            return QStringLiteral("systemctl enable: ") + enabled.output.trimmed();
    }
    // A running agent is left running.
    (void)runSystemctl({QStringLiteral("start"), serviceName});

    for (int attempt = 0; attempt < 20; ++attempt) {
        if (LMSystemAgent::ping(1).running) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (LMSystemAgent::ping(2).running) return std::nullopt;
    return QStringLiteral("служба записана, но агент не отвечает — смотри ") + logPath();
}

bool LMSystemAgent::restart() {
    return runSystemctl({QStringLiteral("restart"), serviceName}).status == 0;
}

void LMSystemAgent::uninstall() {
    (void)runSystemctl({QStringLiteral("disable"), QStringLiteral("--now"), serviceName});
    QFile::remove(servicePath());
    (void)runSystemctl({QStringLiteral("daemon-reload")});
}

namespace LMAgentShell {

Result run(const QString& program, const QStringList& arguments, double timeout) {
    ExecOptions options{
        .mergeOutput = true, .timeout = timeout, .killGrace = std::chrono::milliseconds(2000)};
    const RunResult r = execBlocking(program, arguments, std::move(options));
    // With one pipe for both, `err` holds only why the program did not start.
    if (r.code == -1 && !r.err.isEmpty()) return {127, r.err};
    return {r.code, r.out};
}

} // namespace LMAgentShell
