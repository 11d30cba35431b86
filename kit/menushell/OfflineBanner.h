#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

// A small capsule that marks data as a saved copy while offline: the mark, the title in bold, and how old
// the copy is followed by `tail`.
class LMOfflineBanner final : public QWidget {
    Q_OBJECT

public:
    LMOfflineBanner(const QString& title, const std::optional<QDateTime>& since, const QString& tail,
                    QWidget* parent = nullptr);

    // `LMOffline::stamp` at the shared clock's time.
    static QString stamp(const QDateTime& date);
    // The words after the title, at the shared clock's time.
    QString line() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString text() const;

    QString m_title;
    std::optional<QDateTime> m_since;
    QString m_tail;
};
