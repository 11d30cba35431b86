/*
 * Installs a project on the person's devices and keeps one job per project and device, with its
 * state, latest lines and result. An install marks its jobs as running, then waits for the owner's
 * confirmation. After that a Mac's job is posted as a task to the node app and its ticket is
 * polled, while a phone's job runs a command-line tool on this machine. Job changes pass through
 * setJobs, which stores them, emits changed and reports the jobs that ended. The coroutines hold a
 * QPointer to the object and check it after an await, before they touch members again.
 */
#include "kit/devices/Elsewhere.h"

#include "kit/devices/Elsewhere/Node.h"
#include "kit/devices/Elsewhere/Read.h"
#include "kit/devices/Macs.h"

#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "platform/PlatformWords.h"
#include "platform/Process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <coroutine>

namespace {

const QString approvalLine = PlatformWords::apply(QStringLiteral("Жду входа владельца (Touch ID / пароль)…"));
const QString stopped = QStringLiteral("Остановлено");
// The pauses alone add up to 1900 × 3 s = 5700 s, or 95 minutes; the time each request takes comes
// on top.
constexpr int ticketPolls = 1900;
constexpr std::chrono::seconds ticketEvery{3};

// Waits on the shared clock, so tests move time by hand. Name it before awaiting it.
class ClockWait {
public:
    explicit ClockWait(std::chrono::milliseconds delay)
        : m_delay(delay) {}
    // Even a zero delay suspends, so the code after the await runs from the timer's callback.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        *m_timer = Clock::shared().after(m_delay, [waiter] { waiter.resume(); });
    }
    void await_resume() {}

private:
    std::chrono::milliseconds m_delay;
    // Shared, since the awaiting side may hold a copy.
    std::shared_ptr<std::unique_ptr<ClockTimer>> m_timer = std::make_shared<std::unique_ptr<ClockTimer>>();
};

// Carries no lines, so storing it drops the output gathered so far. Ends that should keep the
// output build the job by hand.
LMInstallJob failed(QString result) {
    return {LMInstallJob::State::failed, {}, std::move(result)};
}

// The one line given replaces any earlier lines once the job is stored.
LMInstallJob runningWith(QString line) {
    return {LMInstallJob::State::running, {std::move(line)}, {}};
}

// One chunk of the installer's output as lines: blanks and tabs trimmed, empty ones dropped.
QStringList outputLines(const QString& text) {
    // For example, "  a\n\n b\t" gives "a" and "b".
    QStringList lines;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString line = LMRead::trimBlanks(piece);
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}

} // namespace

// Keeps the newest lines: with keptLines + 2 of them, mid(2) drops the two oldest.
QStringList LMInstallJob::appended(QStringList lines, const QStringList& more) {
    lines.append(more);
    if (lines.size() > keptLines) lines = lines.mid(lines.size() - keptLines);
    return lines;
}

LMElsewhere::LMElsewhere() = default;
LMElsewhere::~LMElsewhere() = default;

LMElsewhere& LMElsewhere::shared() {
    // Created at the first call and never deleted, so its destructor does not run at exit.
    static LMElsewhere* const instance = new LMElsewhere;
    return *instance;
}

std::optional<LMInstallJob> LMElsewhere::job(const QString& key) const {
    const auto it = m_jobs.constFind(key);
    if (it == m_jobs.constEnd()) return std::nullopt;
    return *it;
}

void LMElsewhere::setOpen(const QString& project, bool open) {
    // Stops when the project already is in the wanted state, so changed is emitted for real
    // changes alone.
    if (open == m_open.contains(project)) return;
    if (open)
        m_open.insert(project);
    else
        m_open.remove(project);
    emit changed();
}

// The same key indexes m_jobs, m_meta and m_procs: project "p" and device "d" give "p|d".
QString LMElsewhere::key(const QString& project, const QString& device) {
    return project + QLatin1Char('|') + device;
}

QString LMElsewhere::ticketText(const QString& status) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("sent"), PlatformWords::apply(QStringLiteral("Отправлено на тот Мак"))},
        {QStringLiteral("accepted"), PlatformWords::apply(QStringLiteral("Тот Мак принял"))},
        {QStringLiteral("working"), QStringLiteral("Собирает и ставит…")},
        {QStringLiteral("waiting"), PlatformWords::apply(QStringLiteral("Ждёт очереди сборок на том Маке"))},
        {QStringLiteral("done"), QStringLiteral("Готово")},
        {QStringLiteral("failed"), QStringLiteral("Не получилось")},
        {QStringLiteral("rejected"), PlatformWords::apply(QStringLiteral("Тот Мак отклонил"))},
    };
    // A status missing from the table is shown as it came.
    return texts.value(status, status);
}

bool LMElsewhere::running(const QString& key) const {
    const auto it = m_jobs.constFind(key);
    return it != m_jobs.constEnd() && it->state == LMInstallJob::State::running;
}

void LMElsewhere::setJob(const QString& key, LMInstallJob job) {
    setJobs({{key, std::move(job)}});
}

// Stores the whole batch before it tells anyone, so listeners never see half of it, and a batch
// costs one changed signal. A job counts as finished when it goes from running to another state
// and m_meta knows its key; one refused before it ever ran is therefore not reported.
void LMElsewhere::setJobs(const QList<std::pair<QString, LMInstallJob>>& jobs) {
    QList<std::pair<QString, LMInstallJob>> finished;
    for (const auto& [key, job] : jobs) {
        // Has to be read before the insert, which overwrites the old state.
        const bool was = running(key);
        m_jobs.insert(key, job);
        if (was && job.state != LMInstallJob::State::running && m_meta.contains(key))
            finished.append({key, job});
    }
    emit changed();
    if (!m_onFinish) return;
    for (const auto& [key, job] : finished) {
        // A copy, so the handler may start another install, which writes to m_meta, without
        // disturbing the values passed to it.
        const Meta meta = m_meta.value(key);
        m_onFinish(meta.project, meta.name, meta.device, job);
    }
}

// Adds to the job without touching its state or result. Lines for an unknown key are dropped.
void LMElsewhere::appendLines(const QString& key, const QStringList& lines) {
    const auto it = m_jobs.constFind(key);
    if (lines.isEmpty() || it == m_jobs.constEnd()) return;
    LMInstallJob job = *it;
    job.lines = LMInstallJob::appended(job.lines, lines);
    setJob(key, std::move(job));
}

// Gives the first id that safeId refuses, the project's before the devices', or none when all
// pass. Callers run it before asking the owner, so a refused name never reaches the node app or
// the command line.
std::optional<QString> LMElsewhere::rejectedId(const QString& project, const QList<LMDevice>& devices) const {
    if (!safeId(project)) return project;
    for (const LMDevice& device : devices)
        if (!safeId(device.id)) return device.id;
    return std::nullopt;
}

void LMElsewhere::install(const QString& project, const QString& name, const LMDevice& device, bool build,
                          const QString& via) {
    const QString k = key(project, device.id);
    // A second request for the same project and device is ignored until the first one ends.
    if (running(k)) return;
    if (const std::optional<QString> bad = rejectedId(project, {device})) {
        setJob(k, failed(QStringLiteral("✗ Недопустимое имя: ") + *bad));
        return;
    }
    // Must be in place before the job ends, since setJobs looks here for what it reports.
    m_meta.insert(k, {project, name, device});
    setJob(k, runningWith(approvalLine));
    const QString reason =
        QStringLiteral("установить «") + name + QStringLiteral("» на «") + device.name + QStringLiteral("»");
    // Captures by value, because it runs after the owner has answered, when install has long
    // returned and its reference parameters may be gone.
    const auto approved = [this, project, name, device, build, via, k] {
        // A phone can be stopped while the owner is being asked, so its job is checked again. A
        // Mac needs no check, as cancel leaves Mac jobs alone.
        if (device.kind == LMDevice::Kind::mac) {
            [[maybe_unused]] const QCoro::Task<void> started = installMac(project, name, device, k, via);
        } else if (running(k)) {
            [[maybe_unused]] const QCoro::Task<void> started = installPhone(project, device, build, k);
        }
    };
    // A QCoro task starts at once and goes on after its Task object is destroyed, so the result
    // need not be kept.
    [[maybe_unused]] const QCoro::Task<void> started = approveRun({k}, reason, approved);
}

void LMElsewhere::installMany(const QString& project, const QString& name, const QList<LMDevice>& devices,
                              const QString& via) {
    QList<LMDevice> targets;
    // Devices with a running install are left as they are; the rest still go ahead.
    for (const LMDevice& device : devices)
        if (!running(key(project, device.id))) targets.append(device);
    if (targets.isEmpty()) return;
    // One bad id refuses the whole batch, and every target gets the same message naming that id.
    if (const std::optional<QString> bad = rejectedId(project, targets)) {
        QList<std::pair<QString, LMInstallJob>> refused;
        for (const LMDevice& device : targets)
            refused.append({key(project, device.id), failed(QStringLiteral("✗ Недопустимое имя: ") + *bad)});
        setJobs(refused);
        return;
    }
    QStringList keys;
    QList<std::pair<QString, LMInstallJob>> waiting;
    for (const LMDevice& device : targets) {
        const QString k = key(project, device.id);
        keys.append(k);
        m_meta.insert(k, {project, name, device});
        waiting.append({k, runningWith(approvalLine)});
    }
    setJobs(waiting);
    // One confirmation covers the batch. The number is that of the targets: of five devices with
    // two already installing, the owner is asked about three.
    const QString reason = QStringLiteral("установить «") + name +
                           QStringLiteral("» на все мои устройства (") + QString::number(targets.size()) +
                           QStringLiteral(")");
    const auto approved = [this, project, name, targets, via] {
        QStringList phones;
        QList<std::pair<QString, LMInstallJob>> queued;
        for (const LMDevice& device : targets) {
            const QString k = key(project, device.id);
            if (device.kind == LMDevice::Kind::mac) {
                // Macs are not queued: each task is started without waiting for the one before.
                [[maybe_unused]] const QCoro::Task<void> started = installMac(project, name, device, k, via);
            } else if (running(k)) {
                phones.append(k);
                queued.append({k, runningWith(QStringLiteral("В очереди — телефоны ставлю по одному"))});
            }
        }
        // Comes before servePhones, which replaces the first phone's queue line with its own as
        // soon as it starts.
        if (!queued.isEmpty()) setJobs(queued);
        [[maybe_unused]] const QCoro::Task<void> started = servePhones(phones);
    };
    [[maybe_unused]] const QCoro::Task<void> started = approveRun(keys, reason, approved);
}

// Takes its parameters by value, because the coroutine frame has to own them across the await. On
// confirmation it calls approved; otherwise it fails the waiting jobs.
QCoro::Task<void> LMElsewhere::approveRun(QStringList keys, QString reason, std::function<void()> approved) {
    const QPointer<LMElsewhere> self(this);
    const OwnerAuth::Answer answer = co_await OwnerAuth::confirm(reason);
    if (!self) co_return;
    if (answer.outcome == OwnerAuth::Outcome::confirmed) {
        approved();
        co_return;
    }
    QString text = QStringLiteral("Без входа владельца не ставлю");
    if (!answer.detail.isEmpty()) text += QStringLiteral(" (") + answer.detail + QStringLiteral(")");
    QList<std::pair<QString, LMInstallJob>> refused;
    for (const QString& k : keys)
        if (running(k)) refused.append({k, failed(text)});
    setJobs(refused);
}

// Hands the build and install to the node app, then follows the ticket it gives back. The job
// stays running until watchTicket ends it, unless the token, the answer or the ticket id is
// missing.
QCoro::Task<void> LMElsewhere::installMac(QString project, QString name, LMDevice device, QString key,
                                          QString via) {
    const QPointer<LMElsewhere> self(this);
    const std::optional<QString> token = co_await LMRead::kordanToken(home());
    if (!self) co_return;
    if (!token) {
        setJob(key, failed(QStringLiteral("Кордан не настроен")));
        co_return;
    }
    setJob(key, runningWith(QStringLiteral("Отдаю Кордану: собрать и поставить на «") + device.name +
                            QStringLiteral("»…")));
    const QJsonObject task{
        {QStringLiteral("project"), project},
        {QStringLiteral("kind"), QStringLiteral("build")},
        {QStringLiteral("args"), QJsonArray{QStringLiteral("--install")}},
        {QStringLiteral("node"), device.id},
        {QStringLiteral("title"),
         QStringLiteral("Установить «") + name + QStringLiteral("» (") + via + QStringLiteral(")")},
    };
    LMNode::Call call{.method = "POST",
                      .path = QStringLiteral("/api/task"),
                      .token = *token,
                      .body = QJsonDocument(task).toJson(QJsonDocument::Compact),
                      .timeout = std::chrono::seconds(15)};
    const LMNode::Reply reply = co_await LMNode::send(std::move(call));
    if (!self) co_return;
    if (!reply.answered) {
        setJob(key, failed(QStringLiteral("Кордан не отвечает")));
        co_return;
    }
    // A body that is not a JSON object parses to an empty one, so it has neither id nor error and
    // ends in the general refusal below.
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    const QJsonValue id = answer.value(QLatin1String("id"));
    // Both are needed: a 200 without a string id leaves nothing to follow and counts as refused.
    if (reply.status == 200 && id.isString()) {
        co_await watchTicket(id.toString(), key, device.name);
        co_return;
    }
    const QJsonValue error = answer.value(QLatin1String("error"));
    setJob(key, failed(QStringLiteral("✗ Кордан: ") +
                       (error.isString() ? error.toString() : QStringLiteral("не принял"))));
}

// Polls the node app's list until the ticket is done, failed or rejected, the token disappears or
// the polls run out. It pauses before each poll, the first included.
QCoro::Task<void> LMElsewhere::watchTicket(QString ticket, QString key, QString deviceName) {
    QString last;
    const QPointer<LMElsewhere> self(this);
    // Writes the end, keeping the lines, if the job is still there.
    const auto end = [this, &key](LMInstallJob::State state, QString result) {
        const std::optional<LMInstallJob> current = job(key);
        if (!current) return;
        setJob(key, {state, current->lines, std::move(result)});
    };
    for (int poll = 0; poll < ticketPolls; ++poll) {
        ClockWait wait(ticketEvery);
        co_await wait;
        if (!self) co_return;
        const std::optional<QString> token = co_await LMRead::kordanToken(home());
        if (!self) co_return;
        // Without a token no further poll can succeed, so this goes straight to the closing
        // message after the loop.
        if (!token) break;
        LMNode::Call call{
            .path = QStringLiteral("/api/state"), .token = *token, .timeout = std::chrono::seconds(5)};
        const LMNode::Reply reply = co_await LMNode::send(std::move(call));
        if (!self) co_return;
        // A missed answer does not fail the job, but it uses up one of the polls. The same holds
        // for an answer without a list and for a list without this ticket.
        if (!reply.answered) continue;
        const QJsonValue tickets =
            QJsonDocument::fromJson(reply.body).object().value(QLatin1String("tickets"));
        if (!tickets.isArray()) continue;
        QJsonObject found;
        bool has = false;
        for (const QJsonValue& t : tickets.toArray()) {
            const QJsonValue tid = t.toObject().value(QLatin1String("id"));
            if (tid.isString() && tid.toString() == ticket) {
                found = t.toObject();
                has = true;
                break;
            }
        }
        if (!has) continue;
        const QString status = found.value(QLatin1String("status")).toString();
        const QString result = found.value(QLatin1String("result")).toString();
        // Adds a line when the status changes: sent, sent, working gives two lines, not three.
        if (status != last) {
            last = status;
            appendLines(key, {ticketText(status)});
        }
        if (status == QLatin1String("done")) {
            QString text = QStringLiteral("✓ Установлено на «") + deviceName + QStringLiteral("»");
            if (!result.isEmpty()) text += QStringLiteral(" — ") + result;
            end(LMInstallJob::State::done, text);
            co_return;
        }
        if (status == QLatin1String("failed") || status == QLatin1String("rejected")) {
            // The node app's own text comes first; the general wording of the status stands in
            // when it is empty.
            end(LMInstallJob::State::failed,
                QStringLiteral("✗ ") + (result.isEmpty() ? ticketText(status) : result));
            co_return;
        }
    }
    // Closes the job on this side alone: nothing is sent to the node app, so the task itself may
    // still go on there.
    end(LMInstallJob::State::failed,
        QStringLiteral("Не дождался ответа от Кордана — смотри «Задачи» в Кордане"));
}

// Runs the tool to its end and turns its exit into the job's result. While the process runs, its
// cancel handle is in m_procs, which is how cancel reaches it.
QCoro::Task<void> LMElsewhere::installPhone(QString project, LMDevice device, bool build, QString key) {
    const std::optional<QString> tool = kestBin();
    if (!tool) {
        setJob(key, failed(QStringLiteral("Кестрин не установлен")));
        co_return;
    }
    QStringList arguments{QStringLiteral("install"), project, QStringLiteral("--device"), device.id};
    if (build) arguments.append(QStringLiteral("--build-if-missing"));
    setJob(key, runningWith(QStringLiteral("Кестрин: ") + LMDevice::typeName(device.kind) +
                            QStringLiteral(" «") + device.name + QStringLiteral("»…")));

    const auto cancel = std::make_shared<ExecCancel>();
    // The map and the run share one handle, so terminate called through the map acts on this
    // process.
    m_procs.insert(key, cancel);
    const QPointer<LMElsewhere> self(this);
    // No time-out: a build for the phone may take long, and only the person's stop ends the run, so
    // "Остановлено" always means that stop.
    ExecOptions options{.mergeOutput = true};
    options.cancel = cancel;
    // Whole lines as they come, handed to the main thread.
    options.onLine = [self, key](const QString& line) {
        const QStringList lines = outputLines(line);
        if (lines.isEmpty()) return;
        QMetaObject::invokeMethod(
            self,
            [self, key, lines] {
                // The object may go away between the posting and the call, so it is checked again
                // here.
                if (self) self->appendLines(key, lines);
            },
            Qt::QueuedConnection);
    };
    const RunResult result = co_await exec(*tool, arguments, std::move(options));
    if (!self) co_return;
    // Removed before the result is stored, so a later cancel no longer finds a process that has
    // ended.
    m_procs.remove(key);
    // This combination means the tool never started, so there is no output to keep and the
    // system's error is shown.
    if (result.code == -1 && !result.signalled && !result.err.isEmpty()) {
        setJob(key, failed(QStringLiteral("Не запустил Кестрин: ") + result.err));
        co_return;
    }
    // What followed the last line feed comes last.
    appendLines(key, outputLines(result.out.mid(result.out.lastIndexOf(QLatin1Char('\n')) + 1)));
    const QStringList lines = job(key).value_or(LMInstallJob{}).lines;
    // Tested before the exit code, so a stopped run reads as stopped and not as a failure with a
    // code.
    if (result.signalled) {
        setJob(key, {LMInstallJob::State::failed, lines, stopped});
    } else if (result.code == 0) {
        setJob(key, {LMInstallJob::State::done, lines,
                     QStringLiteral("✓ Установлено на «") + device.name + QStringLiteral("»")});
    } else {
        // The tool's last line serves as the reason; with no output and exit code 2 it is "код 2".
        const QString why =
            lines.isEmpty() ? QStringLiteral("код ") + QString::number(result.code) : lines.last();
        setJob(key, {LMInstallJob::State::failed, lines, QStringLiteral("✗ Не получилось — ") + why});
    }
}

// A phone that fails does not hold up those after it, as the outcome is kept in its job and not
// looked at here.
QCoro::Task<void> LMElsewhere::servePhones(QStringList keys) {
    // One phone at a time, each to its end; a phone stopped while it waited is passed over.
    const QPointer<LMElsewhere> self(this);
    for (const QString& k : keys) {
        if (!self) co_return;
        if (!running(k)) continue;
        const Meta meta = m_meta.value(k);
        // In a batch a missing build is always made; a single install leaves that to its caller.
        co_await installPhone(meta.project, meta.device, true, k);
    }
}

// A phone whose process runs is only told to terminate; installPhone then writes the end when the
// process has gone. One still waiting for the owner or its turn is ended here, and the later
// running checks pass over it. A Mac's job has no process here, so nothing happens to it.
void LMElsewhere::cancel(const QString& project, const LMDevice& device) {
    const QString k = key(project, device.id);
    if (const auto it = m_procs.constFind(k); it != m_procs.constEnd()) {
        (*it)->terminate();
        return;
    }
    if (device.kind != LMDevice::Kind::mac && running(k)) setJob(k, failed(stopped));
}
