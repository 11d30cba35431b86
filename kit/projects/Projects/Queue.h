/*
 * Holds the current queue snapshot and the fast flag, and announces changes to both by signals.
 * setSnapshot and setFast change that state, while parse only turns JSON into a snapshot and
 * leaves the state alone. norm gives the path form by which queue items and projects are matched,
 * and the static items uses it to pick the entries of a set of folders.
 */
#pragma once

// Stand-in for the gateway's queue board until its clients land; replaced by its header then.

#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

struct LMQueueItem {
    QString id, list, title, dir, project, status, account, note, question;
    qint64 runningMin = 0;
    std::optional<QDateTime> started;
    std::optional<bool> boost, boostPower;
    std::optional<QString> yieldTo;

    QString light() const {
        if (status == u"working" || status == u"verify") return QStringLiteral("blue");
        if (status == u"queued" || status == u"postponed") return QStringLiteral("yellow");
        if (status == u"needsDecision") return QStringLiteral("orange");
        if (status == u"failed" || status == u"error") return QStringLiteral("red");
        // Any status not named above, an empty one included, ends up green.
        return QStringLiteral("green");
    }
};

struct LMQueueSnapshot {
    QList<LMQueueItem> items;
    bool paused = false;
};

class LMQueueLive : public QObject {
    Q_OBJECT
public:
    static LMQueueLive& shared() {
        static LMQueueLive* board = new LMQueueLive;
        return *board;
    }
    void start() {}
    const LMQueueSnapshot& snapshot() const { return m_snapshot; }
    bool fast() const { return m_fast; }
    void setFast(bool on) {
        // Setting the same value again stays silent, whereas setSnapshot signals even for equal
        // contents.
        if (on == m_fast) return;
        m_fast = on;
        emit fastChanged();
    }
    void setSnapshot(LMQueueSnapshot s) {
        m_snapshot = std::move(s);
        emit didChange();
    }

    // Makes a key for comparing, not a path to open, as it is lower-cased: with the home
    // /Users/me, "~/Work/Chess/" becomes /users/me/work/chess. Form C makes a letter stored as
    // base plus accent equal to its single code point.
    static QString norm(const QString& path) {
        QString p = path;
        if (p == u"~" || p.startsWith(u"~/")) p = Paths::home() + p.mid(1);
        p = QDir::cleanPath(p);
        // The length check keeps the root "/" from becoming empty.
        while (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        return p.normalized(QString::NormalizationForm_C).toLower();
    }
    static QList<LMQueueItem> items(const QList<LMQueueItem>& all, const QStringList& dirs,
                                    const std::optional<QString>& project) {
        QStringList keys;
        // An empty folder must not become a key: its prefix would be "/", which every absolute
        // path starts with.
        for (const QString& d : dirs)
            if (!d.isEmpty()) keys << norm(d);
        QList<LMQueueItem> out;
        for (const LMQueueItem& item : all) {
            if (item.dir.isEmpty()) continue;
            const QString k = norm(item.dir);
            for (const QString& key : keys)
                if (k == key || k.startsWith(key + u'/')) {
                    out << item;
                    // An item below two of the given folders is listed once.
                    break;
                }
        }
        // The project name counts only when no item lies in the folders.
        if (!out.isEmpty() || !project) return out;
        const QString name = project->normalized(QString::NormalizationForm_C).toLower();
        // An empty name would match the items that have no project.
        if (name.isEmpty()) return out;
        for (const LMQueueItem& item : all)
            if (item.project.normalized(QString::NormalizationForm_C).toLower() == name) out << item;
        return out;
    }
    static QString cacheFile() {
        return Paths::home() + QStringLiteral("/Library/Caches/Lumora/queue-status.json");
    }
    static std::optional<LMQueueSnapshot> decodeCache(const QByteArray& bytes) { return parse(bytes); }
    static std::optional<QString> token(const QString& page) {
        static const QRegularExpression re(QStringLiteral("<meta name=\"tok\" content=\"([0-9a-f]+)\""));
        const auto m = re.match(page);
        if (!m.hasMatch()) return std::nullopt;
        return m.captured(1);
    }
    // All or nothing: one entry that is not an object refuses the whole body. A missing text field
    // becomes an empty string, a missing paused false.
    static std::optional<LMQueueSnapshot> parse(const QByteArray& body) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject() || !doc.object().value(u"items").isArray()) return std::nullopt;
        LMQueueSnapshot s;
        for (const QJsonValue& v : doc.object().value(u"items").toArray()) {
            if (!v.isObject()) return std::nullopt;
            const QJsonObject o = v.toObject();
            LMQueueItem item;
            item.id = o.value(u"id").toString();
            item.title = o.value(u"title").toString();
            item.dir = o.value(u"dir").toString();
            item.project = o.value(u"project").toString();
            item.status = o.value(u"status").toString();
            s.items << item;
        }
        s.paused = doc.object().value(u"paused").toBool();
        return s;
    }

signals:
    void didChange();
    void fastChanged();

private:
    LMQueueSnapshot m_snapshot;
    bool m_fast = false;
};
