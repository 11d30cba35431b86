#pragma once

#include "platform/Http.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LMQueueLive;
struct LMQueueItem;

// The answer to one boost request.
struct LMBoostResult {
    bool ok = false;
    QStringList done;
    QString warn;
    bool needOk = false;
    QString error;

    // The one text shown for it.
    QString text() const;

    bool operator==(const LMBoostResult&) const = default;
};

// Raising one queued task's priority, with more power if asked, and taking it back. Its own port and
// token: it shares nothing with the gateway client. Main thread only, where Http answers arrive.
namespace LMBoost {

inline constexpr int defaultPort = 4747;
int port();
void setPort(int port);
const std::optional<QString>& token();
void clearToken();

bool can(const QString& status);
bool going(const QString& status);

void boost(const QString& id, bool power, bool okCost, const QString& via,
           std::function<void(const LMBoostResult&)> done);
void unboost(const QString& id, const QString& via, std::function<void(const LMBoostResult&)> done);
// `done` runs exactly once, always later; the live board is asked for a fresh status after it.
void call(const QJsonObject& body, bool retry, std::function<void(const LMBoostResult&)> done);
LMBoostResult parse(const QJsonObject& object);
void withToken(std::function<void(const std::optional<QString>&)> done);

QJsonObject boostBody(const QString& id, bool power, bool okCost, const QString& via);
QJsonObject unboostBody(const QString& id, const QString& via);
// The queue request `call` sends: a boost may make the gateway wait on its accounts, so it has a minute,
// where the page it reads the token from has 10 s.
Http::Request request(const QJsonObject& body, const QString& token);

} // namespace LMBoost

// What the boost buttons of one task show and do, without a window. Main thread only.
class LMBoostButtonsModel : public QObject {
    Q_OBJECT

public:
    enum class Button { priority, power, unboost };

    // The stronger model the confirmation names.
    static const QString strongerModel;
    static const QString helpPower;

    LMBoostButtonsModel(QString id, QString status, QString via, bool compact, std::function<void()> onDone,
                        LMQueueLive& live, QObject* parent = nullptr);

    std::optional<LMQueueItem> item() const;
    QString status() const;
    bool on() const;
    bool power() const;
    // Nothing at all is drawn otherwise.
    bool shown() const;
    QList<Button> buttons() const;
    // "🚀 ускорена", "⚡ в приоритете", or nothing when not boosted.
    QString label() const;
    QString labelHelp() const;
    // The result area, unless a plain success is hidden by `compact`.
    bool showsResult() const;
    QString confirmTitle() const;

    bool busy() const { return m_busy; }
    const std::optional<LMBoostResult>& result() const { return m_res; }
    const std::optional<bool>& local() const { return m_local; }

    // Starts the board when something is drawn.
    void appear();
    void run(bool power, bool okCost);
    void unboost();

signals:
    void changed();

private:
    void boardChanged();
    void answered(const LMBoostResult& result, bool value);

    QString m_id;
    QString m_status;
    QString m_via;
    bool m_compact;
    std::function<void()> m_onDone;
    QPointer<LMQueueLive> m_live;
    bool m_busy = false;
    std::optional<LMBoostResult> m_res;
    std::optional<bool> m_local;
};
