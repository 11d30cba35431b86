/*
 * Builds the pairing window's texts and keeps the state it shows. LMPairModel asks its host
 * through the load coroutine, at once on start() and then on a repeating timer, and hands each
 * answer to apply(), which emits changed() when there is something new to show. The first answer
 * after start() fixes which phones were already there; a later one with an unknown id sets the
 * connected name and ends the polling. The two taps run their host action, then refresh.
 */
#include "kit/devices/PhonePair.h"

#include "platform/Clock.h"
#include "platform/PlatformWords.h"
#include "platform/Qr.h"

#include <QPointer>

#include <cmath>

namespace {

constexpr std::chrono::milliseconds pollEvery{1500};
constexpr qint64 slowAfterSeconds = 60;

} // namespace

// The texts reach LMPairText's fields by position alone, and all but the last are QString: two
// swapped lines still compile and show up under the wrong label. A new field needs its text at the
// same place in all three lists.
LMPairText LMPairText::of(const QString& lang) {
    if (lang == QLatin1String("en"))
        return {"Connect phone",
                "Connected",
                "Allow",
                "Opens entry for phones on this network",
                "New code",
                "Address",
                "Code",
                "Connected phones",
                "Waiting for the phone: point its camera at the QR",
                "Entry is closed. Press Allow",
                PlatformWords::apply(QStringLiteral("The Mac is offline: connect to Wi-Fi")),
                "The code did not match. Scan the QR again",
                QStringLiteral("Waiting for the app…"),
                "Code valid for",
                [](qint64 n) {
                    return QStringLiteral("Too many wrong attempts: wait ") + QString::number(n) + " min";
                }};
    if (lang == QLatin1String("id"))
        return {"Hubungkan ponsel",
                "Terhubung",
                "Izinkan",
                "Membuka akses ponsel di jaringan ini",
                "Kode baru",
                "Alamat",
                "Kode",
                "Ponsel terhubung",
                "Menunggu ponsel: arahkan kamera ke QR",
                "Akses tertutup. Tekan Izinkan",
                "Mac tidak terhubung: sambungkan Wi-Fi",
                "Kode tidak cocok. Pindai QR lagi",
                QStringLiteral("Menunggu aplikasi…"),
                "Kode berlaku",
                [](qint64 n) {
                    return QStringLiteral("Terlalu banyak percobaan: tunggu ") + QString::number(n) +
                           " menit";
                }};
    return {QStringLiteral("Подключить телефон"),
            QStringLiteral("Подключено"),
            QStringLiteral("Разрешить"),
            QStringLiteral("Откроет вход для телефонов в этой сети"),
            QStringLiteral("Новый код"),
            QStringLiteral("Адрес"),
            QStringLiteral("Код"),
            QStringLiteral("Подключённые телефоны"),
            QStringLiteral("Жду телефон: наведи камеру на QR"),
            QStringLiteral("Вход закрыт. Нажми «Разрешить»"),
            PlatformWords::apply(QStringLiteral("Мак не в сети: подключи Wi-Fi")),
            QStringLiteral("Код не подошёл. Отсканируй QR ещё раз"),
            QStringLiteral("Жду программу…"),
            QStringLiteral("Код действует"),
            [](qint64 n) {
                return QStringLiteral("Много неверных попыток: подожди ") + QString::number(n) +
                       QStringLiteral(" мин");
            }};
}

namespace LMPair {

// Minutes are not folded into hours: 3600 gives "60:00". A negative count is raised to 0 first, as
// / and % would yield negative parts.
QString clock(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    return QString::number(s / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The first matching condition wins, so the order ranks the messages: a running block outranks a
// missing address, and attempts count only when nothing else stands in the way.
std::pair<QString, bool> status(const std::optional<LMPairData>& data, const LMPairText& text,
                                const QDateTime& now) {
    if (!data) return {text.core, false};
    if (!data->on) return {text.closed, false};
    if (data->blockedUntil && *data->blockedUntil > now) {
        // Rounded up to whole minutes: 61 000 ms gives (61 000 + 59 999) / 60 000 = 2, and one
        // millisecond still gives 1, so the text never says 0.
        const qint64 ms = now.msecsTo(*data->blockedUntil);
        return {text.blocked((ms + 59'999) / 60'000), false};
    }
    if (!data->addr) return {text.noNet, false};
    if (data->tries <= 0) return {text.waiting, true};
    return {text.wrong, false};
}

std::optional<LMPairPhone> fresh(const std::optional<QSet<QString>>& known, const QList<LMPairPhone>& now) {
    // No baseline is not the same as an empty one, against which every phone is new. Known {a}
    // with phones a, b, c gives c, as the search runs from the end.
    if (!known) return std::nullopt;
    for (auto it = now.crbegin(); it != now.crend(); ++it)
        if (!known->contains(it->id)) return *it;
    return std::nullopt;
}

std::optional<QImage> qr(const QString& text) {
    return Qr::image(text.toUtf8(), 12);
}

} // namespace LMPair

LMPairModel::LMPairModel(const QString& lang, QColor accent, Load load, Action allow, Action newCode)
    : m_text(LMPairText::of(lang))
    , m_accent(accent)
    , m_load(std::move(load))
    , m_allow(std::move(allow))
    , m_newCode(std::move(newCode))
    , m_opened(Clock::shared().now()) {}

LMPairModel::~LMPairModel() = default;

// Also restarts a used model: dropping the baseline makes the phones of the next load the known
// ones. The old data stays until that load replaces it.
void LMPairModel::start() {
    m_opened = Clock::shared().now();
    m_known.reset();
    m_connected.reset();
    m_slow = false;
    emit changed();
    refresh();
    const QPointer<LMPairModel> self(this);
    m_timer = Clock::shared().after(
        pollEvery,
        [self] {
            if (self) self->refresh();
        },
        Clock::Repeat::repeating);
}

// Ends the polling only; a load already under way still reaches apply().
void LMPairModel::stop() {
    m_timer.reset();
}

void LMPairModel::refresh() {
    // The lambda captures nothing on purpose: it is gone when refresh() returns, while its
    // parameters live on in the coroutine. The copied `load` also outlives a model deleted during
    // the wait, which `self` then reports as null.
    const auto run = [](QPointer<LMPairModel> self, Load load) -> QCoro::Task<void> {
        const std::optional<LMPairData> data = co_await load();
        if (self) self->apply(data);
    };
    [[maybe_unused]] const QCoro::Task<void> started = run(QPointer<LMPairModel>(this), m_load);
}

void LMPairModel::apply(const std::optional<LMPairData>& d) {
    // An empty answer keeps the last data on show, and after a connection later answers no longer
    // replace it.
    if (m_connected || !d) {
        if (!m_data && d) {
            m_data = d;
            emit changed();
        }
        return;
    }
    if (const std::optional<LMPairPhone> phone = LMPair::fresh(m_known, d->phones)) {
        m_connected = phone->name;
        m_data = d;
        m_timer.reset();
        emit changed();
        if (m_onConnected) m_onConnected();
        return;
    }
    // Set once per start() and not extended afterwards, so a known phone that leaves and returns
    // does not count as new.
    if (!m_known) {
        QSet<QString> ids;
        for (const LMPairPhone& phone : d->phones)
            ids.insert(phone.id);
        m_known = ids;
    }
    bool moved = false;
    // Compared by value, so an unchanged answer does not wake the listeners at every poll.
    if (!m_data || *m_data != *d) {
        m_data = d;
        moved = true;
    }
    // Strictly more than the limit: 60 seconds is not yet slow, 61 is.
    const bool slow = m_opened.secsTo(Clock::shared().now()) > slowAfterSeconds;
    if (slow != m_slow) {
        m_slow = slow;
        moved = true;
    }
    if (moved) emit changed();
}

void LMPairModel::tapAllow() {
    // Further taps are ignored until the running action has finished.
    if (m_allowing) return;
    m_allowing = true;
    emit changed();
    const auto run = [](QPointer<LMPairModel> self, Action allow) -> QCoro::Task<void> {
        co_await allow();
        if (!self) co_return;
        // Cleared before the signal, so that listeners already read allowing() as false.
        self->m_allowing = false;
        emit self->changed();
        self->refresh();
    };
    [[maybe_unused]] const QCoro::Task<void> started = run(QPointer<LMPairModel>(this), m_allow);
}

// Keeps no busy flag: every tap runs the action. The refresh afterwards fetches the new state
// without waiting for the next poll.
void LMPairModel::tapNew() {
    const auto run = [](QPointer<LMPairModel> self, Action newCode) -> QCoro::Task<void> {
        co_await newCode();
        if (self) self->refresh();
    };
    [[maybe_unused]] const QCoro::Task<void> started = run(QPointer<LMPairModel>(this), m_newCode);
}
