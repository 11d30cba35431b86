#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One task of the gateway's queue.
struct LMQueueItem {
    QString id;
    QString list;
    QString title;
    QString dir;
    QString project;
    QString status;
    QString account;
    QString note;
    QString question;
    qint64 runningMin = 0;
    std::optional<QDateTime> started;
    std::optional<bool> boost;
    std::optional<bool> boostPower;
    std::optional<QString> yieldTo;

    // "working", "verify", "queued" or "needsDecision".
    bool isActive() const;
    // The colour word of the status: "blue", "yellow", "orange", "red" or "green".
    QString light() const;

    bool operator==(const LMQueueItem&) const = default;
};

// The queue's counters by state.
struct LMQueueCounts {
    qint64 working = 0;
    qint64 queued = 0;
    qint64 needsDecision = 0;
    qint64 failed = 0;
    qint64 review = 0;
    qint64 done = 0;
    qint64 postponed = 0;
    qint64 total = 0;

    qint64 ready() const;
    // Ready of total in whole percent, halves away from zero; 0 without tasks.
    qint64 percent() const;
    // The counter of a colour word; postponed tasks belong to none.
    qint64 count(const QString& light) const;

    bool operator==(const LMQueueCounts&) const = default;
};

// One whole status of the queue.
struct LMQueueSnapshot {
    LMQueueCounts counts;
    QList<LMQueueItem> items;
    bool paused = false;

    QList<LMQueueItem> active() const;
    QList<LMQueueItem> decisions() const;

    bool operator==(const LMQueueSnapshot&) const = default;
};

// The strict coding of the queue cache file, which the projects scan reads too: compact JSON, every
// field required but the four optional ones of an item, `started` in seconds since 2001-01-01 UTC.
namespace LMQueueCache {

// Readers of the cache keep to files of a sane size.
inline constexpr qint64 fileLimit = qint64(64) << 20;

QByteArray encode(const LMQueueSnapshot& snapshot);
// Nothing when a required key is missing or a value has the wrong type.
std::optional<LMQueueSnapshot> decode(const QByteArray& data);

} // namespace LMQueueCache
