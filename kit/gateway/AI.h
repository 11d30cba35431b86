#pragma once

#include "kit/gateway/Decisions.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

class Defaults;

// One model the gateway offers.
struct LMAIModel {
    QString id;
    QString label;
    // May be empty.
    QString provider;

    bool operator==(const LMAIModel&) const = default;
};

// One AI service whose key the gateway can keep.
struct LMAIService {
    QString id;
    QString name;
    // The first variable the gateway lists for the service.
    QString varName;
    QString hint;
    // The gateway already holds a working key.
    bool on = false;

    bool operator==(const LMAIService&) const = default;
};

// One event of the chat answer stream.
struct LMAIEvent {
    enum class Kind { delta, result, error };
    Kind kind = Kind::delta;
    QString text;

    bool operator==(const LMAIEvent&) const = default;
};

struct LMAIHistoryEntry {
    QString role;
    QString text;

    bool operator==(const LMAIHistoryEntry&) const = default;
};

// The final answer, or why there is none.
using LMAIChatResult = std::variant<QString, LMBusyFailure>;

// The chat assistant: the gateway holds the vendors' keys and runs the models; the kit lists, ranks,
// remembers and talks to them through it. Every request is the gateway client's (LMDecisions), so
// they share its token. Main thread only.
namespace LMAI {

extern const QString modelKey;
extern const QStringList chatServices;
extern const QString sharedSuite;

// Results come later on the main thread; a failed request gives nothing (models) or an empty list.
void models(std::function<void(const std::optional<QList<LMAIModel>>&)> done);
void services(std::function<void(const QList<LMAIService>&)> done);

QList<LMAIModel> parseModels(const QJsonValue& json);
QList<LMAIService> parseServices(const QJsonValue& json);

// Best first for a chat assistant; equal scores keep the given order.
QList<LMAIModel> rank(const QList<LMAIModel>& models);
int score(const QString& id);
std::optional<LMAIModel> pick(const QList<LMAIModel>& models, const std::optional<QString>& saved);

// The chosen model, shared by the suite's apps; an older app's key is read as a last resort.
std::optional<QString> savedModel();
void setSavedModel(const std::optional<QString>& id);
// The same over given stores; `shared` may be absent when the suite cannot be opened.
std::optional<QString> savedModel(Defaults* shared, Defaults& own);
void setSavedModel(Defaults* shared, Defaults& own, const std::optional<QString>& id);

// The key goes into the request body and nowhere else.
void connect(const LMAIService& svc, const QString& key, std::function<void(const LMGatewayResult&)> done);
void openKeyPage(const LMAIService& svc);

// Streams one message's answer: `onDelta` gets the whole text so far after each piece, `done` once
// at the end. Both on the main thread, always after this returns.
void chat(const QString& model, const QString& text, const QList<LMAIHistoryEntry>& history,
          std::function<void(const QString&)> onDelta, std::function<void(const LMAIChatResult&)> done);
// One line of the answer stream; nothing for a line without an event.
std::optional<LMAIEvent> parse(const QByteArray& line);
// A question without history on the picked model; nothing on any failure.
void ask(const QString& text, std::function<void(const std::optional<QString>&)> done);

extern const QString answerRule;
QString advisorPrompt(const QString& context, const QString& rule, const QString& message);

struct Split {
    QString body;
    std::optional<QString> answer;
    bool operator==(const Split&) const = default;
};
// Takes a final "ОТВЕТ: …" line off an answer.
Split split(const QString& answer);

// A line of the stream longer than this is dropped, as the queue reader bounds its events.
inline constexpr qsizetype maxLine = 8'000'000;
// Longest wait for the next bytes of an answer.
inline constexpr int idleSeconds = 120;

// Cuts the answer stream into lines as the bytes arrive: a line ends at a line feed, a carriage return,
// or a carriage return and a line feed, and comes without its end; a line longer than `maxLine` is
// dropped whole.
class Lines {
public:
    std::function<void(const QByteArray&)> onLine;
    void feed(const QByteArray& bytes);
    // The last line, when the stream ended without a line feed.
    void finish();

private:
    void emitLine(QByteArrayView line);

    QByteArray m_buffer;
    bool m_skipping = false;
    // The last arrival ended in a carriage return; a line feed first in the next one goes with it.
    bool m_afterReturn = false;
};

} // namespace LMAI

// The shared connection state: what the last look at the gateway found, its models and the model in
// use. Main thread only.
class LMAIConn : public QObject {
    Q_OBJECT

public:
    enum class State { checking, offline, none, ready };

    static LMAIConn& shared();
    explicit LMAIConn(QObject* parent = nullptr);

    State state() const { return m_state; }
    const QList<LMAIModel>& models() const { return m_models; }
    const std::optional<LMAIModel>& model() const { return m_model; }
    void setState(State state);
    void setModels(const QList<LMAIModel>& models);
    void setModel(const std::optional<LMAIModel>& model);
    QString label() const { return m_model ? m_model->label : QString(); }

    // A gone instance never calls `done`.
    void refresh(std::function<void()> done = {});
    void choose(const LMAIModel& model);

signals:
    void changed();

private:
    State m_state = State::checking;
    QList<LMAIModel> m_models;
    std::optional<LMAIModel> m_model;
};

// What the connect view shows and does, without a window.
class LMAIConnectModel : public QObject {
    Q_OBJECT

public:
    explicit LMAIConnectModel(std::function<void()> onReady = {}, LMAIConn& ai = LMAIConn::shared(),
                              QObject* parent = nullptr);

    LMAIConn& ai() const { return *m_ai; }
    const QList<LMAIService>& services() const { return m_services; }
    const QString& pick() const { return m_pick; }
    void setPick(const QString& id);
    const QString& key() const { return m_key; }
    void setKey(const QString& key);
    bool busy() const { return m_busy; }
    const QString& error() const { return m_error; }
    std::optional<LMAIService> svc() const;
    // Three characters at least, trimmed of blanks, and not busy.
    bool canConnect() const;

    void load();
    void recheck();
    void connectService(const LMAIService& svc);

signals:
    void changed();

private:
    void loadServices();

    std::function<void()> m_onReady;
    LMAIConn* m_ai;
    QList<LMAIService> m_services;
    QString m_pick = QStringLiteral("google-ai");
    QString m_key;
    bool m_busy = false;
    QString m_error;
};

// One conversation about a question that waits for a decision. Main thread only.
class LMAIChat : public QObject {
    Q_OBJECT

public:
    struct Msg {
        QUuid id;
        QString role;
        QString text;
        bool streaming = false;
        bool error = false;
        bool operator==(const Msg&) const = default;
    };

    // One question is tried on at most this many models.
    static constexpr int maxTries = 4;

    LMAIChat(QString context, QString rule, QObject* parent = nullptr);

    const QList<Msg>& msgs() const { return m_msgs; }
    bool busy() const { return m_busy; }
    const QString& context() const { return m_context; }
    const QString& rule() const { return m_rule; }

    void send(const QString& text, const LMAIModel& model);
    // The ready answer of the last reply; nothing while busy.
    std::optional<QString> suggestion() const;

signals:
    // Messages came, went or ended.
    void changed();
    // Only the text of message `id` grew: a piece of a streamed reply.
    void grew(const QUuid& id);

private:
    Msg* find(const QUuid& id);

    QList<Msg> m_msgs;
    bool m_busy = false;
    QString m_context;
    QString m_rule;
    QSet<QString> m_tried;
};
