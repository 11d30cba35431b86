#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The steps of an AI coding assistant's run as it reports them in its event stream: plain records that
// one app writes as JSON and another reads back, and the tracker that builds them. Times are
// milliseconds since 1970 as doubles.

struct LMStep {
    QString id;
    QString title;
    QString detail;
    // "wait", "now", "done", "skip" or "error".
    QString status;
    std::optional<double> start;
    std::optional<double> end;

    bool operator==(const LMStep&) const = default;
};

struct LMStepActivity {
    QString title;
    double start = 0;
    // Empty when the activity is no tool call.
    QString tool;

    bool operator==(const LMStepActivity&) const = default;
};

struct LMStepLog {
    qint64 n = 0;
    double t = 0;
    // "text", "tool", "ok", "err" or "note".
    QString kind;
    QString text;

    bool operator==(const LMStepLog&) const = default;
};

struct LMStepsState {
    qint64 v = 1;
    QString source = QStringLiteral("auto");
    QString phase = QStringLiteral("thinking");
    std::optional<double> percent;
    std::optional<double> started;
    std::optional<double> last;
    std::optional<double> ended;
    QString error;
    double snooze = 0;
    std::vector<LMStep> steps;
    std::optional<LMStepActivity> activity;
    std::vector<LMStepLog> log;

    bool operator==(const LMStepsState&) const = default;

    // Not yet "done", "error" or "stopped".
    bool running() const;
    static bool isFinalPhase(const QString& phase);
    // The first step in progress, else the first that failed.
    std::optional<LMStep> current() const;
};

// The JSON form: absent optionals are left out; reading fails the whole value on a missing field or a
// value of the wrong type, and takes a missing or null optional as absent.
namespace LMStepsJson {
QJsonObject object(const LMStep& step);
QJsonObject object(const LMStepActivity& activity);
QJsonObject object(const LMStepLog& line);
QJsonObject object(const LMStepsState& state);
QByteArray write(const LMStepsState& state);

std::optional<LMStep> step(const QJsonValue& value);
std::optional<LMStepActivity> activity(const QJsonValue& value);
std::optional<LMStepLog> line(const QJsonValue& value);
std::optional<LMStepsState> state(const QJsonValue& value);
std::optional<LMStepsState> read(const QByteArray& json);
} // namespace LMStepsJson

// The tracker of one run: fed the assistant's events in order, ended once, asked for its snapshot.
class LMSteps {
public:
    struct Auto {
        QString id;
        QString group;
        QString title;
        QStringList items;
        QString status;
        double start = 0;
        std::optional<double> end;
        std::optional<double> res;

        bool operator==(const Auto&) const = default;
    };
    struct Open {
        QString step;
        QString tool;
        QString title;
        double start = 0;
    };
    struct ToolInfo {
        QString group;
        QString title;
        QString item;
        QString act;

        bool operator==(const ToolInfo&) const = default;
    };
    struct Stall {
        QString level; // "slow" or "stuck"
        double idle = 0;

        bool operator==(const Stall&) const = default;
    };
    struct Thresholds {
        double slow;
        double stuck;
        double toolSlow;
        double toolStuck;
    };
    using Times = std::pair<std::optional<double>, std::optional<double>>;

    QString source = QStringLiteral("auto");
    QString phase = QStringLiteral("thinking");
    std::optional<double> started;
    std::optional<double> last;
    std::optional<double> ended;
    QString error;
    std::vector<Auto> autos;
    std::optional<std::vector<LMStep>> plan;
    QHash<QString, Times> planT;
    std::vector<QJsonObject> tasks;
    std::optional<LMStepActivity> activity;
    QHash<QString, Open> open;
    QStringList openOrder;
    std::vector<LMStepLog> log;
    bool waiting = false;
    double snooze = 0;
    qint64 seq = 0;
    qint64 logSeq = 0;
    bool streamed = false;
    // The log line the answer now streaming writes into; 0 while it has none (its pieces so far were
    // blanks, which make no line).
    qint64 streamLine = 0;

    // One line of the assistant's output; anything but a JSON object is ignored.
    void feedLine(const QByteArray& line, std::optional<double> at = std::nullopt);
    void feed(const QJsonObject& event, std::optional<double> at = std::nullopt);

    // The first end wins; later calls change nothing.
    void end(const QString& phase, const QString& error, std::optional<double> at = std::nullopt);
    void finish(bool ok, const QString& error, std::optional<double> at = std::nullopt);
    void stop(std::optional<double> at = std::nullopt);
    void fail(const QString& error, std::optional<double> at = std::nullopt);
    void wait(std::optional<double> at = std::nullopt);
    bool running() const;
    LMStepsState state() const;

    static const QSet<QString>& merge();
    static const QSet<QString>& longTools();
    static constexpr Thresholds stall{120000, 480000, 240000, 900000};
    static const QRegularExpression& markRE();

    static double nowMs();
    static QString base(const QJsonValue& value);
    static QString one(const QJsonValue& value);
    static QString cut(const QJsonValue& value, qsizetype n);
    static std::optional<ToolInfo> toolInfo(const QString& name, const QJsonObject& input);
    static double evTime(const QJsonObject& event, std::optional<double> at);
    static std::pair<QString, QString> autoTitle(const Auto& step);
    static std::optional<Stall> stallOf(const LMStepsState& state, double now, double snooze);
    static QString fmtDur(double ms);
    static QString fmtPercent(std::optional<double> percent);
    static QString plural(qint64 n, const QString& one, const QString& few, const QString& many);
    static QString summary(const LMStepsState& state, double now);

    // The tracker's own steps; public so that tests can drive them one by one.
    bool logPush(const QString& kind, const QString& text, double t);
    void thinkFirst(double t);
    QString autoStep(const QString& group, const QString& title, const QString& item, double t);
    void closeAuto(double t);
    struct PlanItem {
        QString title;
        QString status;
        QString detail;
    };
    void setPlan(const QString& source, const std::vector<PlanItem>& items, double t);
    void fromTodos(const std::vector<QJsonObject>& todos, double t);
    void fromMark(int k, int n, const QString& title, double t);
    void scanMarks(const QString& text, double t);

private:
    void toolResults(const QJsonArray& content, double t);
    void assistant(const QJsonObject& event, double t);
    void streamEvent(const QJsonObject& event, double t);
    void touch(double t);
};
