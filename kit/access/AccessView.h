#pragma once

#include "kit/access/AccessModel.h"

#include <QWidget>

#include <functional>

// What the agent card shows for one agent status: decided apart from the widgets.
struct LMAgentCardForm {
    struct Button {
        QString key; // the text key
        bool primary = false;
        bool enabled = true;
        bool operator==(const Button&) const = default;
    };
    LMAccessState badge = LMAccessState::unknown;
    QString statusKey;
    bool good = false; // the status line in the good colour, else the warn colour
    bool how = false;
    QString note;
    QList<Button>
        buttons; // "access.agent.restart"/"access.agent.install", "access.open", "access.agent.reveal"

    bool operator==(const LMAgentCardForm&) const = default;
    static LMAgentCardForm make(const LMAgent::Status& agent, bool appFound, bool busy, const QString& note);
};

// The agent card: header, status, how-to and note lines, and its buttons. Its colours follow the
// palette of the parent it is made in.
class LMAccessAgentCard : public QWidget {
    Q_OBJECT
public:
    explicit LMAccessAgentCard(const LMAgentCardForm& form, QWidget* parent = nullptr);

signals:
    // The key of the pressed button.
    void pressed(const QString& key);
};

// The permissions panel: every permission of every suite app with its state, the file agent with
// its actions, and the summary. It has no scrolling of its own; a host places it. Refreshes each time
// it is shown.
class LMAccessView : public QWidget {
    Q_OBJECT
public:
    explicit LMAccessView(bool compact = false, std::function<void()> onDone = {}, QWidget* parent = nullptr);

    LMAccessModel& model() { return m_model; }
    // Selects the agent program in the file manager.
    static void reveal(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* row(const LMAccessItem& item);

    LMAccessModel m_model;
    const bool m_compact;
    const std::function<void()> m_onDone;
};
