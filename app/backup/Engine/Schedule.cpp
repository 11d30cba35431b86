/*
 * Decides when work is due and runs it from a timer. The due rules look only at the settings and a
 * given time; tick() asks them in turn and awaits each due step before the next. Without a
 * password a tick goes no further than noting the skipped backup. start() sets up folder watching
 * and the timers, and m_ticking keeps ticks from overlapping.
 */
#include "app/backup/Engine.h"

#include "app/backup/Devices.h"
#include "app/backup/KeyVault.h"
#include "app/backup/RansomWatch.h"
#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"

#include <QTimer>

#include <algorithm>

namespace ScheduleRules {

namespace {
bool olderThan(const std::optional<QDateTime>& date, const QDateTime& now, qint64 seconds) {
    // A missing date counts as due, and so does the exact limit: 86'400 seconds make 86'400'000
    // ms. A date in the future gives a negative span and is not due.
    return !date || date->msecsTo(now) >= seconds * 1000;
}
} // namespace

BackupDue backupDue(const Settings& s, const QDateTime& now) {
    // Daily goes first because it takes in code as well: files run 25 hours ago and code 3 hours
    // ago give daily, not code.
    if (olderThan(s.lastFilesRun, now, 86'400)) return BackupDue::daily;
    if (olderThan(s.lastCodeRun, now, 7'200)) return BackupDue::code;
    return BackupDue::none;
}

bool scanDue(const Settings& s, const QDateTime& now) {
    return olderThan(s.lastSecurityScan, now, 86'400);
}

CheckStep checkStep(const Settings& s, const QDateTime& now) {
    // With no check on record, an earlier files run only starts the 30-day count (2'592'000
    // seconds); without one the check is made at once.
    if (!s.lastCheck) return s.lastFilesRun ? CheckStep::stampFirst : CheckStep::verify;
    return olderThan(s.lastCheck, now, 2'592'000) ? CheckStep::verify : CheckStep::none;
}

bool reminderDue(const Settings& s, const QDateTime& now) {
    return olderThan(s.twoFAReviewed, now, 7'776'000);
}

namespace {
const QString kReminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");
} // namespace

QString reminderAlert() {
    return localized(kReminder);
}

bool isReminderAlert(const QString& alert) {
    return alert == kReminder || alert == localized(kReminder, false);
}

} // namespace ScheduleRules

void Engine::notePasswordSkip() {
    using namespace ScheduleRules;
    const QDateTime now = Clock::shared().now();
    // tick() calls this before its own pause and power checks, so they are repeated here: a backup
    // held back by those is not a password skip.
    if (m_settings.pausedUntil && *m_settings.pausedUntil > now) return;
    if (m_settings.onlyOnPower && !onPower()) return;
    switch (backupDue(m_settings, now)) {
    case BackupDue::daily:
        skipForPassword({SourceKind::code, SourceKind::files}, std::nullopt);
        break;
    case BackupDue::code:
        skipForPassword({SourceKind::code}, std::nullopt);
        break;
    case BackupDue::none:
        break;
    }
}

void Engine::start() {
    // Secrets that runs cut short left in the data folder.
    KeyVault::removeLeftovers();

    QStringList folders;
    for (const Source& source : m_settings.sources)
        if (source.enabled) folders.append(source.path);
    // Set without setSettings, so a later change of settings is compared with the folders watched
    // now.
    m_watched = folders;
    ransomWatch().restart(m_watched);

    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, [this] { (void)tick(); });
    }
    m_timer->start(300'000);
    // A timer of its own for every call: starting again schedules one more first tick.
    auto* first = new QTimer(this);
    first->setSingleShot(true);
    connect(first, &QTimer::timeout, this, [this, first] {
        first->deleteLater();
        (void)tick();
    });
    first->start(20'000);
}

QCoro::Task<> Engine::tick() {
    using namespace ScheduleRules;
    if (!m_settings.setupDone || m_running || m_ticking) co_return;
    if (!hasPassword()) {
        notePasswordSkip();
        co_return;
    }
    m_ticking = true;
    // Every way out of the tick, early or late, clears the flag.
    struct Ticking {
        bool& flag;
        ~Ticking() { flag = false; }
    } ticking{m_ticking};

    if (m_settings.pausedUntil) {
        if (*m_settings.pausedUntil > Clock::shared().now()) co_return;
        Settings s = m_settings;
        s.pausedUntil.reset();
        setSettings(s);
    }
    if (m_settings.onlyOnPower && !onPower()) co_return;

    // One time serves all steps below, however long a backup takes, while m_settings is read
    // afresh for each, so dates stored by an awaited step count.
    const QDateTime now = Clock::shared().now();
    // Kinds are named before co_await: GCC 12 miscompiles braced temporaries inside it.
    const std::set<SourceKind> both{SourceKind::code, SourceKind::files};
    const std::set<SourceKind> codeOnly{SourceKind::code};
    switch (backupDue(m_settings, now)) {
    case BackupDue::daily:
        co_await backup(both, true);
        break;
    case BackupDue::code:
        co_await backup(codeOnly, false);
        break;
    case BackupDue::none:
        break;
    }

    if (scanDue(m_settings, now)) {
        co_await Guard::scan(*this);
        co_await Devices::retryPending(devicesContext());
    }

    switch (checkStep(m_settings, now)) {
    case CheckStep::stampFirst: {
        Settings s = m_settings;
        s.lastCheck = now;
        setSettings(s);
        break;
    }
    // verify() stores lastCheck itself; when it leaves early, for a run under way or no password,
    // the check stays due for the next tick.
    case CheckStep::verify:
        co_await verify();
        break;
    case CheckStep::none:
        break;
    }

    if (reminderDue(m_settings, now)) {
        // The reminder stays due until twoFAReviewed moves on, so later ticks come here again; an
        // alert already listed is not added twice.
        if (std::none_of(m_settings.alerts.begin(), m_settings.alerts.end(), isReminderAlert)) {
            Settings s = m_settings;
            s.alerts.append(reminderAlert());
            setSettings(s);
        }
    }
}
