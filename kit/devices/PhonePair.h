#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ClockTimer;

// One phone connected to the host's pairing service.
struct LMPairPhone {
    QString id;
    QString name;
    QString detail;

    bool operator==(const LMPairPhone&) const = default;
};

// The pairing state as the host delivers it.
struct LMPairData {
    // Entry for phones is open.
    bool on = false;
    // Absent: the Mac has no network.
    std::optional<QString> addr;
    // What the QR code holds.
    QString link;
    QString code;
    QDateTime expires;
    QList<LMPairPhone> phones;
    // Failed attempts; 0 or less: none.
    qint64 tries = 0;
    std::optional<QDateTime> blockedUntil;
    QString note;
    QStringList help;

    bool operator==(const LMPairData&) const = default;
};

// The pairing window's texts in one language.
struct LMPairText {
    QString title;
    QString connected;
    QString allow;
    QString allowWhy;
    QString newCode;
    QString address;
    QString code;
    QString phones;
    QString waiting;
    QString closed;
    QString noNet;
    QString wrong;
    QString core;
    QString left;
    std::function<QString(qint64 minutes)> blocked;

    // "en" English, "id" Indonesian, anything else Russian (exact, case counts).
    static LMPairText of(const QString& lang);
};

namespace LMPair {

// Minutes and two-digit seconds: 299 gives "4:59"; below 1, "0:00".
QString clock(qint64 seconds);
// The status line, and whether it is the good (waiting) state.
std::pair<QString, bool> status(const std::optional<LMPairData>& data, const LMPairText& text,
                                const QDateTime& now);
// The last phone whose id is not in `known`; none without a baseline.
std::optional<LMPairPhone> fresh(const std::optional<QSet<QString>>& known, const QList<LMPairPhone>& now);
// A QR code of the text at 12 pixels per module, level M.
std::optional<QImage> qr(const QString& text);

} // namespace LMPair

// What one pairing window shows, polling its host every 1.5 s. Main thread.
class LMPairModel : public QObject {
    Q_OBJECT

public:
    using Load = std::function<QCoro::Task<std::optional<LMPairData>>()>;
    using Action = std::function<QCoro::Task<void>()>;

    LMPairModel(const QString& lang, QColor accent, Load load, Action allow, Action newCode);
    ~LMPairModel() override;

    const std::optional<LMPairData>& data() const { return m_data; }
    const std::optional<QString>& connected() const { return m_connected; }
    bool allowing() const { return m_allowing; }
    bool slow() const { return m_slow; }
    const LMPairText& text() const { return m_text; }
    QColor accent() const { return m_accent; }
    bool polling() const { return m_timer != nullptr; }
    void setOnConnected(std::function<void()> action) { m_onConnected = std::move(action); }

    void start();
    void stop();
    void refresh();
    void apply(const std::optional<LMPairData>& data);
    void tapAllow();
    void tapNew();

signals:
    void changed();

private:
    const LMPairText m_text;
    const QColor m_accent;
    const Load m_load;
    const Action m_allow;
    const Action m_newCode;
    std::optional<LMPairData> m_data;
    std::optional<QString> m_connected;
    bool m_allowing = false;
    bool m_slow = false;
    std::function<void()> m_onConnected;
    std::optional<QSet<QString>> m_known;
    std::unique_ptr<ClockTimer> m_timer;
    QDateTime m_opened;
};
