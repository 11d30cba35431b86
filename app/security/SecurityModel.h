#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the security screen shows and does, without widgets. All lasting state is the engine's
// settings; the model only knows whether a scan it started is still running.
class SecurityModel final : public QObject {
    Q_OBJECT

public:
    explicit SecurityModel(QObject* parent = nullptr);

    bool scanning() const { return m_scanning; }
    // The scan's caption: what it looks for and when it last ran.
    QString scanCaption() const;
    bool hasRansomAlarm() const;
    // The caption beside "Отметить: проверено"; none before the first review.
    std::optional<QString> reviewedText() const;

    // The integrity check's symbol and its colour: good, bad, or none yet.
    enum class CheckTone { good, bad, unknown };
    struct CheckMark {
        QString symbol;
        CheckTone tone = CheckTone::unknown;
        bool operator==(const CheckMark&) const = default;
    };
    static CheckMark checkMark(const std::optional<bool>& lastCheckOK);

    // The ransomware watch's alarms leave the alerts; the others keep their order.
    static QStringList withoutRansomAlarms(const QStringList& alerts);
    // The two-factor reminder leaves the alerts, in either language: a reminder added before the
    // interface language changed goes too.
    static QStringList withoutReminder(const QStringList& alerts);
    // The alerts as the screen lists them: the reminder once, in the interface language.
    static QStringList shownAlerts(const QStringList& alerts);

    // The four pages of the two-factor card, in order: GitHub, Google, Apple, iCloud.
    struct Link {
        QString title;
        QUrl url;
    };
    static QList<Link> links();

    void scan();
    void verify();
    void setRansomWatch(bool on);
    void dismissRansomAlarms();
    void markReviewed();

signals:
    void changed();

private:
    bool m_scanning = false;
};
