#pragma once

#include "kit/agent/Files.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The file agent: the one program of the suite that reads the person's folders for the others. The
// permission code reaches it only through this interface; tests install a double.
class LMAgent {
public:
    struct Status {
        bool running = false;
        bool fullDisk = false;
        bool installed = false;
        bool service = false;
        int version = 0;
        int pid = 0;
        QString error;

        bool ready() const { return running && fullDisk; }
        bool operator==(const Status&) const = default;
    };

    virtual ~LMAgent() = default;

    // Never fails; blocks for at most about `timeout` seconds per wait.
    virtual Status ping(double timeout) = 0;
    // None on success, else one message for the person. Blocks.
    [[nodiscard]] virtual std::optional<QString> install() = 0;
    // True when the restart command ended well. Blocks.
    virtual bool restart() = 0;

    // The agent in use; the system's unless a test installed another (not owned; nullptr restores).
    static LMAgent& shared();
    static void setShared(LMAgent* agent);

    // $HOME when set and not empty, else the system's home folder, cleaned; worked out once, settable.
    static QString home();
    static void setHome(QString home);
    // home() + "/Library/Application Support/Lumora/agent", fixed at first use; settable.
    static QString dir();
    static void setDir(QString dir);
    static QString keyPath();
    static QString socketPath();
    static QString logPath();

    static inline const char* const label = "app.delmar.agent";
    static inline const char* const appName = "Delmar Agent";
    static inline const char* const exe = "delmar-agent";
    static constexpr int version = 1;

    // ~/Applications/Delmar Agent.app, then /Applications/Delmar Agent.app.
    static QStringList appCandidates();
    // The first candidate that exists.
    static std::optional<QString> appPath();
    // The agent's systemd user unit: Paths::config() + "/systemd/user/app.delmar.agent.service".
    static QString servicePath();
    // The unit's text for the agent program `program`; none when it or the log path holds a control
    // character.
    static std::optional<QString> unit(const QString& program);
    // The systemctl the service is run with ("/usr/bin/systemctl"); settable.
    static QString systemctl();
    static void setSystemctl(QString path);

    // The system's privacy database the full disk access test opens first; settable.
    static QString systemTCC();
    static void setSystemTCC(QString path);
    // Whether this process has full disk access, judged for `home`. Never fails.
    static bool fullDiskAccess(const QString& home);

    // The key in the key file, trimmed; none when there is none or it is blank.
    static std::optional<QString> key();
    // The key, made (32 secure random bytes in hexadecimal, 0600 in a 0700 folder) when missing. The
    // folder and the key are opened without following links and checked as this user's own before
    // they are set to 0700 and 0600, whatever they were, or written: a link in their place is refused
    // ("не закрыть папку агента …", "не закрыть ключ агента …") and left as it is.
    static LMFilesResult<QString> ensureKey();
    // One request to the agent: `args` with "op", "key" and "v" set over them; the whole reply when
    // its "ok" is true. Blocks up to `timeout` seconds per wait on the socket.
    static LMFilesResult<QJsonObject> call(const QString& op, const QJsonObject& args, double timeout);
};

// The system's agent: the real ping, and the systemd user service for install and restart.
class LMSystemAgent final : public LMAgent {
public:
    Status ping(double timeout) override;
    [[nodiscard]] std::optional<QString> install() override;
    bool restart() override;
    // Stops and removes the service; reports nothing.
    void uninstall();
};

namespace LMAgentShell {

struct Result {
    int status = 127;
    QString output;
};

// Runs `program` with `arguments`, standard input the null device, standard output and error together;
// SIGTERM after `timeout` seconds, SIGKILL 2 s later, so a run never hangs its caller. Status 127 with
// the reason when it cannot start. Blocks its caller, which may be any thread without an event loop.
Result run(const QString& program, const QStringList& arguments, double timeout);

} // namespace LMAgentShell
