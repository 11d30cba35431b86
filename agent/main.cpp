// The file agent: one server on the agent's socket, with its key and the person's home folder, until
// SIGTERM. Its log lines go to standard error, which the user service appends to the agent's log.
#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer.h"
#include "platform/Fd.h"
#include "platform/Termination.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

void say(const QString& line) {
    static std::mutex lock;
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    const std::lock_guard guard(lock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString helpText() {
    return QStringLiteral("delmar-agent — файловый агент приложений Delmar: читает для них защищённые папки "
                          "(рабочий стол, документы, загрузки, картинки, музыку, видео, корзину, "
                          "подключённые диски) и отвечает только тем, "
                          "кто знает его ключ.\n"
                          "Сокет: %1\n"
                          "Запускается службой systemd пользователя app.delmar.agent.service; без аргументов "
                          "служит до SIGTERM, журнал пишет в стандартный поток ошибок (служба — в %2).\n")
        .arg(LMAgent::socketPath(), LMAgent::logPath());
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(qUtf8Printable(helpText()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A peer that has gone makes a write fail instead of ending the agent.
    std::signal(SIGPIPE, SIG_IGN);
    (void)raiseDescriptorLimit();
    // Before anything is made under another's name (Qt itself would end such a copy without a word
    // for the log).
    if (const std::optional<LMFilesError> refusal = LMAgentServer::borrowedIdentity()) {
        say(refusal->description());
        return 1;
    }
    QCoreApplication app(argc, argv);
    // The server is stopped before the process ends, and the socket file goes with it.
    if (!onTermination(&QCoreApplication::quit)) say(QStringLiteral("SIGTERM: нет канала для сигнала"));

    // A folder or key loosened since the last start is closed again, or nothing is served.
    const LMFilesResult<QString> key = LMAgent::ensureKey();
    if (!key) {
        say(key.error().description() + QStringLiteral(" — агент не работает"));
        return 1;
    }
    LMAgentServer server(LMAgent::socketPath(), *key, LMAgent::home(), say);
    if (const LMFilesStatus started = server.start(); !started) {
        say(started.error().description());
        return 1;
    }
    say(QStringLiteral("агент слушает ") + LMAgent::socketPath());

    const int code = app.exec();
    server.stop();
    return code;
}
