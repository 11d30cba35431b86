#pragma once

#include "kit/components/Busy.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class ClockTimer;

// One permission request that a gateway agent waits on.
struct LMPerm {
    QString id;
    QString tool;
    // One line of at most 140 characters, plus "…" when cut.
    QString arg;
    // The last component of the agent's folder, in lower case.
    QString project;
    bool macOnly = false;

    // `tool`, or `tool: arg`.
    QString human() const;

    bool operator==(const LMPerm&) const = default;
};

// The reply's JSON value (an object or a list), or why there is none.
using LMGatewayResult = std::variant<QJsonValue, LMBusyFailure>;

// The kit's shared request path to the gateway: its token from the gateway's page, JSON requests
// with it, one resend with a fresh token after a refusal, every result later on the main thread.
// Everything runs on the main thread, where Http answers arrive; the token lives there without a lock.
namespace LMDecisions {

inline constexpr int defaultPort = 4747;
int port();
// For tests: the fake gateway's port.
void setPort(int port);

// The token last read from the page; the assistant's chat clears it on a refusal.
const std::optional<QString>& token();
void clearToken();

// An error of domain "LMDecisions", code 1, whose description is `text`.
LMBusyFailure err(const QString& text);

// The kept token at once, else the page's (kept then), after the page read.
void withToken(std::function<void(const std::optional<QString>&)> done);

// GET `path` without a body, else POST of `body`. `done` runs exactly once, always later.
void call(const QString& path, const std::optional<QJsonObject>& body, bool retry,
          std::function<void(const LMGatewayResult&)> done);

// The answers sent for a queued task's question, and the two automatic options.
extern const QString yes;
extern const QString no;
extern const QString titleA;
extern const QString titleB;
extern const QString helpA;
extern const QString helpB;

// One pending request's object; nothing without a string `id`.
std::optional<LMPerm> perm(const QJsonObject& object);

void pending(std::function<void(const std::optional<QList<LMPerm>>&)> done);
// `done` gets whether it went through and the text to show.
void decide(const QString& id, bool allow, std::function<void(bool, const QString&)> done);
void answer(const QString& id, const QString& text, std::function<void(bool, const QString&)> done);

// "off", "yes" or "think".
QString mode(const QJsonObject& settings);

struct ModeChange {
    QString word;
    QJsonObject settings;
};
ModeChange settings(bool modeA, const std::optional<QString>& current, bool legacy, int answerMax);

} // namespace LMDecisions

// The pending requests, the automatic mode and the results of this app's decisions, refreshed on a
// timer. Main thread only.
class LMDecisionStore : public QObject {
    Q_OBJECT

public:
    static LMDecisionStore& shared();
    explicit LMDecisionStore(QObject* parent = nullptr);
    ~LMDecisionStore() override;

    const QList<LMPerm>& perms() const { return m_perms; }
    // Nothing until the gateway's settings were read once.
    const std::optional<QString>& autoMode() const { return m_auto; }
    const QSet<QString>& busy() const { return m_busy; }
    const QHash<QString, QString>& note() const { return m_note; }
    // On unless the mode is "off"; also while it is unknown.
    bool modeA() const { return m_auto != QStringLiteral("off"); }

    std::function<void()> onDecided;

    void start(const QString& via, double every);
    void stop();
    void refresh();
    void setModeA(bool on);
    void decide(const LMPerm& perm, bool allow);
    void answer(const QString& id, const QString& text);
    QList<LMPerm> perms(const QString& project) const;

signals:
    void changed();

private:
    void finish(const QString& id, bool ok, const QString& text, bool dropRequest);

    QList<LMPerm> m_perms;
    std::optional<QString> m_auto;
    QSet<QString> m_busy;
    QHash<QString, QString> m_note;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_legacy = false;
    int m_answerMax = 10;
    QString m_via = QStringLiteral("Люмора");
};
