/*
 * Tracks whether the network is reachable and words the age of a saved copy. `LMNetwork` passes
 * Qt's reports through `take`, which keeps one flag and signals its changes. The `LMOffline`
 * functions do not consult it: callers hand them the copy's time and the current time, and the
 * texts follow one language choice shared by the process.
 */
#include "kit/menushell/Offline.h"

#include "platform/Languages.h"

#include <QHash>
#include <QLocale>
#include <QNetworkInformation>

LMNetwork& LMNetwork::shared() {
    // Never deleted, so no destructor runs during static teardown at exit.
    static LMNetwork* network = new LMNetwork;
    return *network;
}

LMNetwork::LMNetwork() {
    // Qt keeps one backend per process; whichever loaded first serves.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        QNetworkInformation::loadBackendByName(QStringLiteral("glib"));
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return;
    // Being linked to a local network or site only counts as offline, as does being disconnected.
    const auto reachable = [](QNetworkInformation::Reachability r) {
        // A backend that cannot tell leaves the app online, as before its first answer.
        return r == QNetworkInformation::Reachability::Online ||
               r == QNetworkInformation::Reachability::Unknown;
    };
    // Answers arrive on the main thread already: Qt's backends report through its event loop.
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this, reachable](QNetworkInformation::Reachability r) { take(reachable(r)); });
    // The backend's first answer is handed on later, like every other: until then the app is online.
    QMetaObject::invokeMethod(
        this, [this, info, reachable] { take(reachable(info->reachability())); }, Qt::QueuedConnection);
}

// The flag starts true, so a first answer of online emits nothing. The flag is set before the
// signal, so slots calling `online()` read the new value.
void LMNetwork::take(bool online) {
    if (online == m_online) return;
    m_online = online;
    emit onlineChanged(online);
}

namespace LMOffline {

namespace {

std::optional<bool>& chosen() {
    static std::optional<bool> value;
    return value;
}

} // namespace

// Only the first language counts: "en-US" before "ru-RU" gives English. The answer is kept, so a
// later change of the system's languages has no effect.
bool russian() {
    if (!chosen()) {
        const QStringList languages = preferredLanguages();
        chosen() = languages.isEmpty() || languages.first().startsWith(QLatin1String("ru"));
    }
    return *chosen();
}

void setRussian(bool value) {
    chosen() = value;
}

// Each pair holds Russian, then English. The language is asked for on each call, so `setRussian`
// affects the next text.
QString t(const QString& key) {
    static const QHash<QString, std::pair<QString, QString>> texts{
        {QStringLiteral("title"), {QStringLiteral("Офлайн"), QStringLiteral("Offline")}},
        {QStringLiteral("tail"),
         {QStringLiteral("обновлю, как появится связь"), QStringLiteral("will refresh when back online")}},
        {QStringLiteral("since"), {QStringLiteral("данные от"), QStringLiteral("data from")}},
        {QStringLiteral("help"),
         {QStringLiteral("Показана сохранённая копия. Как только связь вернётся, данные обновятся сами."),
          QStringLiteral("Showing a saved copy. It refreshes by itself once the connection is back.")}},
    };
    const auto it = texts.constFind(key);
    if (it == texts.constEnd()) return key;
    return russian() ? it->first : it->second;
}

QString stamp(const QDateTime& date, const QDateTime& now) {
    const QLocale locale(russian() ? QStringLiteral("ru_RU") : QStringLiteral("en_US"));
    const QDateTime local = date.toLocalTime();
    // Compares calendar days, not hours passed: at 00:01, a copy from 23:59 gets its date too.
    const bool today = local.date() == now.toLocalTime().date();
    return locale.toString(local, today ? QStringLiteral("HH:mm") : QStringLiteral("d MMM HH:mm"));
}

QString line(const std::optional<QDateTime>& since, const QString& tail, const QDateTime& now) {
    if (!since) return tail;
    return t(QStringLiteral("since")) + QLatin1Char(' ') + stamp(*since, now) + QStringLiteral(", ") + tail;
}

bool stale(const std::optional<QDateTime>& since, double after, const QDateTime& now) {
    if (!since) return true;
    // With `after` at 60, 60000 ms is not stale and 60001 ms is. A date later than `now` gives a
    // negative age.
    return double(since->msecsTo(now)) / 1000.0 > after;
}

QString tooltip(const std::optional<QDateTime>& since, const QDateTime& now) {
    QString tip = t(QStringLiteral("help"));
    if (since) tip += QLatin1Char(' ') + t(QStringLiteral("since")) + QLatin1Char(' ') + stamp(*since, now);
    return tip;
}

} // namespace LMOffline
