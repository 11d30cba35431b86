#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;
class SecurityModel;

class InkLabel;
class SymbolLabel;

// The security screen: five cards over the alerts and the security scan, the ransomware watch, the
// recovery key, the integrity check and the two-factor reminder.
class SecurityView final : public QWidget {
    Q_OBJECT

public:
    explicit SecurityView(QWidget* parent = nullptr);

    // Makes the recovery key's button of the third card. The key views provide it; until they are
    // wired in, the card shows a disabled stand-in with the button's label.
    using KeyButtonFactory = std::function<QWidget*()>;
    static void setKeyButtonFactory(KeyButtonFactory factory);

    const SecurityModel& model() const { return *m_model; }
    SecurityModel& model() { return *m_model; }

private:
    void refresh();

    SecurityModel* m_model;
    QWidget* m_noAlerts;
    QVBoxLayout* m_alertList;
    QPushButton* m_scan;
    InkLabel* m_scanCaption;
    QCheckBox* m_watch;
    QPushButton* m_dismissRansom;
    SymbolLabel* m_checkMark;
    InkLabel* m_lastCheck;
    QPushButton* m_verify;
    InkLabel* m_reviewed;
};
