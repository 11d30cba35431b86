#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

// Whether the machine can reach the network, for apps that fall back to a saved copy while offline.
// Follows the system's reachability (NetworkManager, else GLib's monitor); with neither it stays online.
class LMNetwork final : public QObject {
    Q_OBJECT

public:
    // Made on first use, lives for the rest of the process; main thread.
    static LMNetwork& shared();

    // True until the system first says otherwise.
    bool online() const { return m_online; }

signals:
    // Only on a real change.
    void onlineChanged(bool online);

private:
    LMNetwork();
    void take(bool online);

    bool m_online = true;
};

// Texts and time rules for saying how old a saved copy is.
namespace LMOffline {

// Russian when the first preferred language starts with "ru" or there is none; worked out on first use.
bool russian();
void setRussian(bool russian);

// "title", "tail", "since" or "help" in the chosen language; any other key comes back as it is.
QString t(const QString& key);
// "HH:mm" on the same local calendar day as `now`, else "d MMM HH:mm".
QString stamp(const QDateTime& date, const QDateTime& now);
// Just `tail` without a date; else "<since> <stamp>, <tail>".
QString line(const std::optional<QDateTime>& since, const QString& tail, const QDateTime& now);
// True without a date; else whether more than `after` seconds have passed (exactly `after` is not stale).
bool stale(const std::optional<QDateTime>& since, double after, const QDateTime& now);
// The banner's tooltip: the help text, and when the copy's time is known, "<since> <stamp>" after it.
QString tooltip(const std::optional<QDateTime>& since, const QDateTime& now);

} // namespace LMOffline
