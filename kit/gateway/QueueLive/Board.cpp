/*
 * Runs the queue board: takes in statuses, publishes them and saves them to the cache file. The
 * timer and the folder watch lead to refresh(), which allows one request at a time, while a stream
 * event that holds a status goes straight to apply(). A received status ends in apply() and a
 * failed request in fail(), the two places that change m_up after construction. The stream's and
 * the watch's state choose the polling interval, so schedule() runs again when the stream opens or
 * a working one closes.
 */
#include "kit/gateway/QueueLive.h"

#include "kit/basics/FolderWatch.h"
#include "kit/gateway/Gateway.h"
#include "kit/gateway/SSEReader.h"
#include "platform/AtomicFile.h"
#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace {

const QString kStreamFeed = QStringLiteral("поток");
const QString kFileFeed = QStringLiteral("файл");
const QString kPollFeed = QStringLiteral("опрос");

// The page and status requests; the stream has its own limits.
constexpr auto kRequestTime = 8s;
// The cache file is written at most this often.
constexpr qint64 kSaveEveryMs = 30'000;

std::chrono::milliseconds ms(double seconds) {
    return std::chrono::milliseconds(static_cast<qint64>(std::max(0.0, seconds) * 1000.0));
}

// Seconds from `from` to `to`; an unset `from` lies in the distant past.
double secondsSince(const QDateTime& from, const QDateTime& to) {
    // An unset time thus counts as very old, and a wait measured from it is already over.
    if (!from.isValid()) return 1e12;
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

LMQueueLive& LMQueueLive::shared() {
    static LMQueueLive* board = new LMQueueLive();
    return *board;
}

LMQueueLive::LMQueueLive(QObject* parent)
    : QObject(parent)
    , queueFile(Paths::home() + QStringLiteral("/.tessa-works/queue.json"))
    , cacheFile(Paths::home() + QStringLiteral("/Library/Caches/Lumora/queue-status.json"))
    , m_feed(kPollFeed) {}

LMQueueLive::~LMQueueLive() = default;

QDateTime LMQueueLive::now() const {
    return Clock::shared().now();
}

bool LMQueueLive::stale() const {
    // At the default limit of 21600 s a status 5 hours old still counts and one 6 hours old does
    // not.
    return !m_up && m_updated && secondsSince(*m_updated, now()) < staleLimit && m_snapshot.counts.total > 0;
}

std::optional<QString> LMQueueLive::token(const QString& page) {
    return LMGateway::tokenFromPage(page);
}

std::optional<QDateTime> LMQueueLive::mtime(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return info.lastModified().toUTC();
}

void LMQueueLive::start() {
    if (m_started) return;
    m_started = true;
    // The cached status is published before any request goes out.
    loadCache();
    // Before schedule(), which looks at m_dirSource to choose the interval and the feed name.
    watchFile();
    schedule();
    refresh();
    connectStream();
}

void LMQueueLive::schedule() {
    // With a stream or a folder watch, polling is only a backstop, so the slow interval holds even
    // in fast mode. The fast one applies only when both are absent.
    m_timer.reset();
    const double interval =
        (m_streamOK || m_dirSource) ? slowInterval : (m_fast ? fastInterval : slowInterval);
    m_timer = Clock::shared().after(
        ms(interval),
        [this] {
            // A silent stream is covered by the polling that goes on beside it.
            refresh();
            // This tick is what brings a lost stream back; the call returns at once while a stream
            // exists or its retry time has not come.
            connectStream();
        },
        Clock::Repeat::repeating);
    setFeed(m_streamOK ? kStreamFeed : m_dirSource ? kFileFeed : kPollFeed);
}

void LMQueueLive::setFeed(const QString& feed) {
    if (m_feed == feed) return;
    m_feed = feed;
    emit changed();
}

void LMQueueLive::refresh() {
    // Calls made during a request share one flag, so ten of them lead to one more request, not
    // ten.
    if (m_inFlight) {
        m_again = true;
        return;
    }
    m_inFlight = true;
    // `this` needs no guard here, because fetch() checks its own before each call of `done`.
    fetch(true, [this](std::optional<LMQueueSnapshot> snapshot, QString text) {
        // Cleared before apply() or fail() emits signals, so a slot that calls refresh() starts a
        // request instead of only setting the flag.
        m_inFlight = false;
        if (snapshot)
            apply(*snapshot);
        else
            fail(text);
        if (m_again) {
            m_again = false;
            refresh();
        }
    });
}

void LMQueueLive::withToken(std::function<void(std::optional<QString>)> done) {
    const QPointer<LMQueueLive> guard(this);
    LMGateway::send(LMGateway::request(port, QLatin1String(LMGateway::pagePath), kRequestTime),
                    [this, guard, done = std::move(done)](const Http::Response& response) {
                        if (!guard) return;
                        // A page without a token clears the stored one, so the next request reads
                        // the page again.
                        m_token = LMGateway::tokenFromPage(LMGateway::pageText(response));
                        done(m_token);
                    });
}

// `retry` allows one more round with a fresh token. A 401 or 403 drops the token, reads the page
// and asks again with `retry` false, so a second refusal is reported as an error instead of
// looping.
void LMQueueLive::fetch(bool retry, Done done) {
    const QPointer<LMQueueLive> guard(this);
    auto ask = [this, guard, retry, done = std::move(done)](const std::optional<QString>& token) {
        if (!guard) return;
        if (!token) {
            done(std::nullopt, QStringLiteral("Tessalab не запущен (127.0.0.1:%1)").arg(port));
            return;
        }
        Http::Request request = LMGateway::request(port, QLatin1String(LMGateway::statusPath), kRequestTime);
        request.headers = {{LMGateway::tokenHeader, token->toUtf8()}};
        LMGateway::send(std::move(request), [this, guard, retry, done](const Http::Response& response) {
            if (!guard) return;
            // A transport error becomes 0, which matches none of the HTTP codes tested below.
            const int status = response.error ? 0 : response.status;
            // A 200 whose body does not parse falls through to the last line and is reported by
            // its number.
            if (status == LMGateway::ok)
                if (std::optional<LMQueueSnapshot> snapshot = parse(response.body)) {
                    done(std::move(snapshot), QString());
                    return;
                }
            if ((status == LMGateway::unauthorized || status == LMGateway::forbidden) && retry) {
                m_token.reset();
                fetch(false, done);
                return;
            }
            if (response.error) return done(std::nullopt, QStringLiteral("Tessalab не отвечает"));
            if (status == LMGateway::mainProfile)
                return done(std::nullopt, QStringLiteral("Распределитель работает в основном профиле"));
            done(std::nullopt, QStringLiteral("очередь ответила %1").arg(status));
        });
    };
    if (m_token)
        ask(m_token);
    else
        withToken(std::move(ask));
}

void LMQueueLive::apply(const LMQueueSnapshot& snapshot) {
    const bool wasUp = m_up;
    // Set even when the status is the same as before: a repeated answer still proves it current.
    m_updated = now();
    m_error.clear();
    emit changed();
    // The test needs `wasUp`: after a silence or a cache load the same snapshot must still go on
    // to set m_up.
    if (snapshot == m_snapshot && wasUp) return;
    m_snapshot = snapshot;
    m_up = true;
    emit changed();
    emit didChange();
    saveCache();
}

void LMQueueLive::fail(const QString& text) {
    m_error = text;
    emit changed();
    // Repeated failures change only the text; didChange() is emitted once, on the step from up to
    // down.
    if (!m_up) return;
    // The snapshot and its time stay, so the last status can still be shown as old.
    m_up = false;
    emit changed();
    emit didChange();
}

void LMQueueLive::loadCache() {
    const FileContents contents = readRegularFile(cacheFile, LMQueueCache::fileLimit);
    if (contents.status != FileContents::Status::Read) return;
    const std::optional<LMQueueSnapshot> snapshot = LMQueueCache::decode(contents.data);
    const std::optional<QDateTime> modified = mtime(cacheFile);
    if (!snapshot || !modified) return;
    m_snapshot = *snapshot;
    // The file's time stands for the time of the status, which lets stale() judge its age. m_up
    // stays false until the gateway itself answers.
    m_updated = modified;
    emit changed();
    emit didChange();
}

void LMQueueLive::saveCache() {
    if (m_lastSaved.isValid() && m_lastSaved.msecsTo(now()) <= kSaveEveryMs) {
        // Held back, not dropped: the last state (an emptied queue, say) is written when the
        // throttle ends.
        if (!m_trailingSave) {
            // If the last write was 12 s ago, the timer is set for 18 s. Further changes in that
            // time find it set, and the write takes the snapshot as it is then.
            const qint64 wait = std::max<qint64>(0, kSaveEveryMs - m_lastSaved.msecsTo(now()));
            m_trailingSave = Clock::shared().after(std::chrono::milliseconds(wait), [this] {
                // Moved out so that the timer lives until this callback ends while the member is
                // already empty for the next one.
                const auto self = std::move(m_trailingSave);
                writeCache();
            });
        }
        return;
    }
    // This write covers whatever a waiting one would have saved.
    m_trailingSave.reset();
    writeCache();
}

void LMQueueLive::writeCache() {
    m_lastSaved = now();
    // The background work gets its own copy, so it never reads the board's state from another
    // thread.
    LMQueueSnapshot copy = m_snapshot;
    // Tasks that are not active lose their note and question in the file only; m_snapshot keeps
    // them.
    for (LMQueueItem& item : copy.items)
        if (!item.isActive()) {
            item.note.clear();
            item.question.clear();
        }
    const QString path = cacheFile;
    // Failures are ignored: the next change writes again.
    auto write = [copy = std::move(copy), path] {
        const QByteArray data = LMQueueCache::encode(copy);
        // The modes leave the folder and the file open to their owner alone.
        if (!Paths::makeDir(LMFolderWatch::folderOf(path), 0700)) return false;
        return !writeFileAtomically(path, data, 0600).has_value();
    };
    // The work runs to its end whether or not anyone waits for it.
    [[maybe_unused]] auto pending = Background::run(std::move(write));
}

void LMQueueLive::watchFile() {
    const QPointer<LMQueueLive> guard(this);
    m_dirSource = LMFolderWatch::create(queueFile, [this, guard] {
        if (guard) fileChanged();
    });
    if (!m_dirSource) return;
    // The starting point for fileChanged(); without it the first event in the folder would look
    // like a change of the queue file.
    m_queueMtime = mtime(queueFile);
}

void LMQueueLive::fileChanged() {
    const std::optional<QDateTime> modified = mtime(queueFile);
    // The watch covers the whole folder, so events caused by other files end here. A file that
    // appears or vanishes does count as a change.
    if (modified == m_queueMtime) return;
    m_queueMtime = modified;
    if (m_pendingFile) return;
    // A burst of changes gives one request, 0.3 s after the first and 2 s after the last one at least.
    const double wait = std::max(0.3, 2.0 - secondsSince(m_lastFileRefresh, now()));
    // With the last file refresh 0.5 s ago the wait is 1.5 s; with one 10 s ago, or none yet, it
    // is 0.3 s.
    m_pendingFile = Clock::shared().after(ms(wait), [this] {
        const auto self = std::move(m_pendingFile);
        m_lastFileRefresh = now();
        refresh();
    });
}

void LMQueueLive::connectStream() {
    if (m_stream || (m_streamRetryAt.isValid() && now() < m_streamRetryAt)) return;
    const QPointer<LMQueueLive> guard(this);
    auto open = [this, guard](const std::optional<QString>& token) {
        // Checked again because another call may have opened a stream while the page was being
        // read.
        if (!guard || m_stream || !token) return;
        Http::Request request = LMGateway::request(port, QLatin1String(LMGateway::streamPath), 3600s);
        request.headers = {{LMGateway::tokenHeader, token->toUtf8()}, {"Accept", "text/event-stream"}};
        m_stream = std::make_unique<LMSSEReader>();
        m_stream->onOpen = [this, guard](bool ok) {
            if (guard) streamOpened(ok);
        };
        m_stream->onEvent = [this, guard](const QByteArray& payload) {
            if (!guard) return;
            // An event that does not hold a full status is answered by asking for one.
            if (const std::optional<LMQueueSnapshot> snapshot = parse(payload))
                apply(*snapshot);
            else
                refresh();
        };
        m_stream->onClose = [this, guard] {
            if (guard) streamClosed();
        };
        // Started last, with the three callbacks in place, so that no early result is missed.
        m_stream->start(std::move(request));
    };
    if (m_token)
        open(m_token);
    else
        withToken(std::move(open));
}

void LMQueueLive::streamOpened(bool ok) {
    if (ok) {
        m_streamOK = true;
        m_streamBackoff = 5;
        schedule();
        // Picks up what changed between the last status and the opening of the stream.
        refresh();
        return;
    }
    // The token is kept: the status requests deal with a refused one.
    if (m_stream) m_stream->cancel();
    m_stream.reset();
    // A refused stream is left alone for ten minutes; polling goes on meanwhile.
    m_streamRetryAt = now().addSecs(600);
}

void LMQueueLive::streamClosed() {
    const bool wasOK = m_streamOK;
    m_stream.reset();
    m_streamOK = false;
    // A stream that had worked is due again after the back-off, 5 s at first, but the attempt
    // itself waits for the next timer tick. The timer is set anew because the interval may now
    // differ.
    if (wasOK) {
        m_streamRetryAt = now().addMSecs(static_cast<qint64>(m_streamBackoff * 1000));
        schedule();
    } else if (!(m_streamRetryAt.isValid() && m_streamRetryAt > now())) {
        // One that never opened waits 60 s, unless a later retry time is already set.
        m_streamRetryAt = now().addSecs(60);
    }
}

void LMQueueLive::setFast(bool on) {
    if (on == m_fast) return;
    m_fast = on;
    emit fastChanged();
    // Before start() the value is only kept; schedule() reads it when the board starts.
    if (!m_started) return;
    schedule();
    if (on) refresh();
}

void LMQueueLive::pretendDown() {
    // m_started stays true, so a later start() does not bring the inputs back.
    m_timer.reset();
    if (m_stream) m_stream->cancel();
    m_stream.reset();
    m_streamOK = false;
    m_dirSource.reset();
    m_pendingFile.reset();
    fail(QStringLiteral("проверка: Tessalab молчит"));
}
