#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLocalServer;

// Another running copy of an application, found by its application id.
struct LMRunningApp {
    qint64 pid = 0;
    QString bundleID;
    QString address; // its local socket

    // Asks the copy to come to the front; false when it did not answer.
    [[nodiscard]] bool activate() const;
};

// Keeps one copy of an application running.
//
// A copy that passes the guard announces itself under its application id (the desktop file name of
// the application, Qt's counterpart of a bundle identifier) on a local socket in a private folder;
// a later copy finds it there, asks it to come forward and ends. The lock file catches copies that
// have no application id or have not announced themselves yet.
namespace LMSingleInstance {

using ExitFunction = std::function<void(int)>;

// Command-line options and environment variables that allow another copy.
const QStringList& copyPrefixes();
const QStringList& copyEnv();

// The process's own exit.
[[noreturn]] void exitProcess(int code);

// Called at launch on the main thread, before windows are built. True when this copy may go on;
// otherwise `exit` is called with 0 (and false comes back only if `exit` returns).
[[nodiscard]] bool enforce(const std::optional<QString>& name, bool activateOther,
                           const ExitFunction& exit = exitProcess);

// `args` starts with the program's path, which is never tested.
bool allowsCopies(const QStringList& args, const QProcessEnvironment& env);

// "app.lock" in `dir`, else in the folder `name` of the application-support folder.
QString lockURL(const QString& name, const std::optional<QString>& dir = std::nullopt);
// True when this process now holds the lock. When the lock file cannot be opened (a folder that cannot
// be written), a lock without a file stands in for it, an abstract socket named after the account, the
// application id and `name`, and the system log says so; true also when not even that can be made.
[[nodiscard]] bool tryLock(const QString& name, const std::optional<QString>& dir = std::nullopt);
void unlock();

// The running application's id: its desktop file name; empty when it has none.
QString bundleIdentifier();
// Another announced copy with that id whose process id is not `pid`.
[[nodiscard]] std::optional<LMRunningApp> other(const std::optional<QString>& bundleID, qint64 pid);

} // namespace LMSingleInstance

// The announcement of a copy that passed the guard. It answers later copies and, when one asks,
// raises this application's windows and tells whoever listens.
class LMSingleInstanceHost : public QObject {
    Q_OBJECT
public:
    // Announces this process under `bundleID` (once; the guard does it). Needs the application
    // object, whose child the host becomes; null when there is none or the private folder is unsafe.
    static LMSingleInstanceHost* announce(const QString& bundleID);
    // The host of this process, once announced; else null.
    static LMSingleInstanceHost* current();
    QString address() const;

signals:
    void comeForward();

private:
    explicit LMSingleInstanceHost(QObject* parent);
    ~LMSingleInstanceHost() override;
    void serve();

    QLocalServer* m_server = nullptr;
};
