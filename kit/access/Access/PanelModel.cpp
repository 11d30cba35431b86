// The permissions panel's model: refresh, agent install and restart, and the class-wide cache.
#include "kit/access/AccessModel.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <thread>

namespace {

// The last finished result, shared by every LMAccessModel. Items and agent status are kept as one
// pair so that a reader gets both from the same round.
struct Cache {
    std::mutex lock;
    // Empty until the first store(); a model created before that starts with its default members.
    std::optional<std::pair<QList<LMAccessItem>, LMAgent::Status>> value;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Called from pool threads by refresh() and from the caller's thread by prime(), so the pair is
// replaced under the lock.
void store(const QList<LMAccessItem>& items, const LMAgent::Status& status) {
    const std::lock_guard guard(cache().lock);
    cache().value = std::pair{items, status};
}

} // namespace

// Copies the cached result so a new panel has something to show at once. It starts no refresh and
// emits nothing.
LMAccessModel::LMAccessModel(QObject* parent)
    : QObject(parent) {
    const std::lock_guard guard(cache().lock);
    if (cache().value) {
        m_items = cache().value->first;
        m_agent = cache().value->second;
    }
}

// Carries a worker's result to the main thread. The call is queued on the application object and
// not on the model, since the model may be gone by the time it runs. changed() follows each apply,
// so the callbacks need not emit it.
void LMAccessModel::publish(QPointer<LMAccessModel> self, std::function<void(LMAccessModel&)> apply) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Looked at only on the main thread, where the model lives and dies.
    QMetaObject::invokeMethod(
        app,
        [self, apply = std::move(apply)] {
            if (!self) return;
            apply(*self);
            emit self->changed();
        },
        Qt::QueuedConnection);
}

// Works in two stages on a pool thread: a quick list from the reports already on disk, then a
// second one after this app has rewritten its own report. Both use the same ping.
void LMAccessModel::refresh() {
    m_busy = true;
    emit changed();
    QThreadPool::globalInstance()->start([self = QPointer<LMAccessModel>(this)] {
        const LMAgent::Status status = LMAgent::shared().ping(1.0);
        const QList<LMAccessItem> first = LMAccess::overview(status, std::nullopt, std::nullopt);
        publish(self, [status, first](LMAccessModel& m) {
            m.m_agent = status;
            // The early list only fills an empty panel; items already shown stay until the second
            // list replaces them.
            if (m.m_items.isEmpty()) m.m_items = first;
        });
        // The last argument makes the rewrite finish before the call returns. Otherwise the
        // overview below could read the old report.
        LMAccess::report(std::nullopt, std::nullopt, std::nullopt, true);
        const QList<LMAccessItem> second = LMAccess::overview(status, std::nullopt, std::nullopt);
        // Stored before publishing, so the result is kept even if the model has been deleted
        // meanwhile.
        store(second, status);
        publish(self, [status, second](LMAccessModel& m) {
            m.m_agent = status;
            m.m_items = second;
            m.m_busy = false;
        });
    });
}

// An empty result means success, a string is the failure text. Must run off the main thread: the
// blocking call below waits for that thread and would deadlock on it.
std::optional<QString> LMAccessModel::install(QPointer<LMAccessModel> self) {
    std::optional<QString> result = LMAgent::shared().install();
    // The build is offered only when the install failed and no agent app is found.
    if (!result || LMAgent::appPath()) return result;
    const QString script = buildScript();
    // Only a file of the person's own that nobody else may change, and only once they said so.
    if (!Paths::isOwnFile(script)) return result;
    bool confirmed = false;
    // Blocking keeps the captured locals alive while the main thread asks. A deleted model or an
    // unset m_confirm leaves confirmed false.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { confirmed = self && self->m_confirm && self->m_confirm(script); },
        Qt::BlockingQueuedConnection);
    if (!confirmed) return result;
    const LMAgentShell::Result run = LMAgentShell::run(QStringLiteral("/bin/bash"), {script}, 900);
    if (const std::optional<QString> failure = buildFailure(run.status, run.output)) return failure;
    // After a successful build this second attempt decides the result.
    return LMAgent::shared().install();
}

void LMAccessModel::installAgent() {
    m_busy = true;
    m_note.clear();
    emit changed();
    QThreadPool::globalInstance()->start([self = QPointer<LMAccessModel>(this)] {
        const std::optional<QString> result = install(self);
        // refresh() leaves m_note alone, so the message stays while the new state is fetched, and
        // it is refresh() that finally clears m_busy.
        publish(self, [result](LMAccessModel& m) {
            m.m_note = result.value_or(QString());
            m.refresh();
        });
    });
}

void LMAccessModel::restartAgent() {
    m_busy = true;
    m_note.clear();
    emit changed();
    QThreadPool::globalInstance()->start([self = QPointer<LMAccessModel>(this)] {
        (void)LMAgent::shared().restart();
        // Without the pause, the ping in refresh() could arrive before the agent is up again.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        publish(self, [](LMAccessModel& m) { m.refresh(); });
    });
}

// Does the work of refresh() without a model and on the caller's thread, which it blocks. A model
// constructed afterwards starts with this result.
void LMAccessModel::prime() {
    const LMAgent::Status status = LMAgent::shared().ping(1.0);
    LMAccess::report(std::nullopt, std::nullopt, std::nullopt, true);
    store(LMAccess::overview(status, std::nullopt, std::nullopt), status);
}

QString LMAccessModel::buildScript() {
    return LMAgent::home() + QStringLiteral("/Projects/lumora/tools/agent-install.sh");
}

// Keeps the last three non-empty lines: of ten, mid(7) leaves the eighth to the tenth. Output
// "a\n\nb\n" becomes "a · b" after the prefix.
std::optional<QString> LMAccessModel::buildFailure(int status, const QString& output) {
    if (status == 0) return std::nullopt;
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > 3) lines = lines.mid(lines.size() - 3);
    return QStringLiteral("сборка агента не удалась: ") + lines.join(QStringLiteral(" · "));
}
