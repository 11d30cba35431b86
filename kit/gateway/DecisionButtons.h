#pragma once

#include "kit/gateway/DecisionControls.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class LMWorking;

// One waiting item: its title line, then allow and deny (with a spinner while busy and the last
// result), and for a question a field for a written answer.
class LMDecisionButtons : public QWidget {
    Q_OBJECT

public:
    LMDecisionButtons(const QString& title, const std::optional<QString>& queueId,
                      const std::optional<LMPerm>& perm, std::function<void()> onDone,
                      QWidget* parent = nullptr);

    LMDecisionButtonsModel& model() { return m_model; }
    QAbstractButton* allowButton() const { return m_allow; }
    QAbstractButton* denyButton() const { return m_deny; }
    QLineEdit* answerField() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }

    // The allow and deny button: a semibold caption on a capsule tinted with `colour`.
    static QAbstractButton* btn(const QString& title, const QColor& colour, std::function<void()> action);

    // Text in the kit's secondary ink.
    static void secondaryInk(QLabel& label);

private:
    void update();

    LMDecisionButtonsModel m_model;
    QAbstractButton* m_allow = nullptr;
    QAbstractButton* m_deny = nullptr;
    LMWorking* m_spinner = nullptr;
    QLabel* m_note = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_send = nullptr;
};
