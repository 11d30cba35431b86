#pragma once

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

        bool operator==(const Status&) const = default;
    };

    virtual ~LMAgent() = default;

    // Never fails; blocks for at most about `timeout` seconds.
    virtual Status ping(double timeout) = 0;
    // None on success, else one message for the person. Blocks.
    [[nodiscard]] virtual std::optional<QString> install() = 0;
    // True when the restart command ended well. Blocks.
    virtual bool restart() = 0;

    // The agent in use; the system's unless a test installed another (not owned; nullptr restores).
    static LMAgent& shared();
    static void setShared(LMAgent* agent);

    // $HOME when set and not empty, else the system's home folder; worked out once.
    static QString home();
    // ~/Applications/Delmar Agent.app, else /Applications/Delmar Agent.app, when either exists.
    static std::optional<QString> appPath();
    // The launch-agent file the status reports as `service`.
    static QString servicePath();
    // Whether this process can list the home folder and each of its existing XDG Desktop, Documents
    // and Downloads folders.
    static bool fullDiskAccess(const QString& home);
};

// The system's agent. Until the agent program speaks on Linux it never answers a ping.
class LMSystemAgent final : public LMAgent {
public:
    Status ping(double timeout) override;
    [[nodiscard]] std::optional<QString> install() override;
    bool restart() override;
};

namespace LMAgentShell {

struct Result {
    int status = 127;
    QString output;
};

// Runs `program` with `arguments`, standard input the null device, standard output and error together;
// ends it after `timeout` seconds. Status 127 with the reason when it cannot start. Blocks its caller,
// which may be any thread.
Result run(const QString& program, const QStringList& arguments, double timeout);

} // namespace LMAgentShell
