#pragma once

#include "kit/access/Access.h"

#include <QObject>
#include <QProcessEnvironment>

#include <memory>

class ClockTimer;

// The model of the first-run window: one row per needed permission, asked one after another.
// Main thread only. Pending steps hold the model, so a run goes on after its window has closed; the
// poll, the answers and the network limit only look at it while it lives.
class LMAccessFirstRunModel final : public QObject,
                                    public std::enable_shared_from_this<LMAccessFirstRunModel> {
    Q_OBJECT
public:
    struct Row {
        LMAccessKind kind = LMAccessKind::fullDisk;
        LMAccessState state = LMAccessState::unknown;
        bool ask = false;
        QString why;
        bool asking = false;

        bool operator==(const Row&) const = default;
        QString id() const { return LMAccess::raw(kind); }
    };
    using Done = std::function<void(LMAccessState)>;
    // Must call its callback exactly once, on the main thread.
    using Request = std::function<void(LMAccessKind, Done)>;

    static std::shared_ptr<LMAccessFirstRunModel> make(const QString& bundle, const QString& app,
                                                       QList<Row> rows, double lanLimit = 27,
                                                       Request request = LMAccess::request);
    ~LMAccessFirstRunModel() override;

    const QList<Row>& rows() const { return m_rows; }
    bool running() const { return m_running; }
    const QString& bundle() const { return m_bundle; }
    const QString& app() const { return m_app; }
    double lanLimit() const { return m_lanLimit; }
    bool allGranted() const;
    bool polling() const { return m_poll != nullptr; }
    // True once the person's full-disk button has put the program's path on the clipboard.
    bool pathOnClipboard() const { return m_pathOnClipboard; }

    void runAll();
    // `byPerson`: a button of the window asked, not the run.
    void ask(LMAccessKind kind, Done done = {}, bool byPerson = false);
    void checkDone();
    void stopPolling();
    void setOnAllGranted(std::function<void()> callback) { m_onAllGranted = std::move(callback); }
    // The live check the poll uses; LMAccess::check unless a test sets another.
    void setCheck(LMAccess::CheckFunction check) { m_check = std::move(check); }

signals:
    void changed();

private:
    LMAccessFirstRunModel(QString bundle, QString app, QList<Row> rows, double lanLimit, Request request);
    Row* find(LMAccessKind kind);
    void step(QList<LMAccessKind> kinds);
    // Runs `action` after `ms` on the shared clock, holding the model until then.
    void later(int ms, std::function<void()> action);
    void limitLanWait();
    void startPolling();
    void record(LMAccessKind kind, LMAccessState state, bool withPath = true) const;
    void setRunning(bool on);

    const QString m_bundle;
    const QString m_app;
    const double m_lanLimit;
    const Request m_request;
    QList<Row> m_rows;
    bool m_running = false;
    bool m_pathOnClipboard = false;
    std::unique_ptr<ClockTimer> m_poll;
    std::unique_ptr<ClockTimer> m_lanTimer;
    std::list<std::unique_ptr<ClockTimer>> m_steps;
    std::function<void()> m_onAllGranted;
    LMAccess::CheckFunction m_check;
};

// The window a program shows the model in (made by the program's views).
class LMAccessFirstRunController {
public:
    virtual ~LMAccessFirstRunController() = default;
    // Centred, above other windows, focused where the window system lets it.
    virtual void bringForward() = 0;
};

namespace LMAccessFirstRun {

inline const QString forceArg = QStringLiteral("--lm-access");
inline const QString askAgain = QStringLiteral("app.delmar.access.ask-again");
// The order in which the window lists and asks the kinds.
const QList<LMAccessKind>& order();

// Makes the window for a model, not yet shown; the window tells of its close with setController(nullptr).
using Opener = std::function<LMAccessFirstRunController*(std::shared_ptr<LMAccessFirstRunModel>)>;

LMAccessFirstRunController* controller();
void setController(LMAccessFirstRunController* controller);

bool disabled(const QStringList& args, const QProcessEnvironment& env);
QList<LMAccessKind> plan(const QList<LMAccessKind>& kinds, const std::optional<LMAccessReport>& report,
                         bool force, const std::function<LMAccessState(LMAccessKind)>& live);
// Main thread only.
void startIfNeeded(bool force);

} // namespace LMAccessFirstRun

// What the single-instance guard and the own report reach by name: "LMAccessFirstRunStarter", "start".
namespace LMAccessFirstRunStarter {
// Every kit program calls this before LMSingleInstance::enforce; a program with views passes the
// opener of its first-run window. Without one the flow checks and reports but shows nothing.
void registerClass(LMAccessFirstRun::Opener opener = {});
// From any thread; the first call in the process starts the flow 1.2 s later on the main thread.
void start();
bool observing();
} // namespace LMAccessFirstRunStarter
