#pragma once

#include "kit/gateway/AI.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class LMStatusDot;
class LMWorking;

// A dot and a short text: whether the assistant can be used, and with which model.
class LMAIStatusLine : public QWidget {
    Q_OBJECT

public:
    explicit LMAIStatusLine(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();

    LMStatusDot* m_dot = nullptr;
    QLabel* m_text = nullptr;
};

// Where the assistant cannot be used yet: the gateway is not running, or a service's key is wanted.
// The key lives only in its field, which is emptied when the view is hidden.
class LMAIConnectView : public QWidget {
    Q_OBJECT

public:
    explicit LMAIConnectView(std::function<void()> onReady = {}, LMAIConn& ai = LMAIConn::shared(),
                             QWidget* parent = nullptr);

    LMAIConnectModel& model() { return m_model; }
    QLineEdit* keyField() const { return m_key; }
    QPushButton* connectButton() const { return m_connect; }
    QComboBox* picker() const { return m_picker; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update();

    LMAIConnectModel m_model;
    QLabel* m_title = nullptr;
    QLabel* m_offlineText = nullptr;
    QPushButton* m_recheck = nullptr;
    QLabel* m_instructions = nullptr;
    QComboBox* m_picker = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_keyRow = nullptr;
    QLineEdit* m_key = nullptr;
    QWidget* m_actionRow = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_connect = nullptr;
    LMWorking* m_spinner = nullptr;
};

// A small chat with the assistant about one waiting question.
class LMAIChatView : public QWidget {
    Q_OBJECT

public:
    LMAIChatView(const QString& context, const QString& rule, QStringList quick,
                 std::function<void(const QString&)> onAnswer = {}, QWidget* parent = nullptr);

    LMAIChat& chat() { return m_chat; }
    QLineEdit* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }

    // The text shown in a message's bubble.
    static QString bubbleText(const LMAIChat::Msg& msg);
    // The bubbles' text labels, oldest first.
    QList<QLabel*> bubbles() const;
    // How often a growing reply has been drawn: at most once a frame of the screen, however many pieces
    // came in between.
    int grownDraws() const { return m_grownDraws; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    // Keeps one bubble per message, in order, making only those of new messages.
    void syncMessages();
    // Draws the texts that grew since the last frame.
    void drawGrown();
    QWidget* bubble(const LMAIChat::Msg& msg);
    void sendTyped();

    LMAIChat m_chat;
    QStringList m_quick;
    std::function<void(const QString&)> m_onAnswer;
    QWidget* m_chatPane = nullptr;
    LMWorking* m_checking = nullptr;
    LMAIConnectView* m_connect = nullptr;
    QVBoxLayout* m_messages = nullptr;
    QWidget* m_suggestionRow = nullptr;
    QLabel* m_suggestion = nullptr;
    QWidget* m_quickRow = nullptr;
    QList<QPushButton*> m_quickButtons;
    QLineEdit* m_field = nullptr;
    QToolButton* m_models = nullptr;
    QPushButton* m_send = nullptr;
    struct Bubble {
        QUuid id;
        QWidget* row;
        QLabel* text;
        bool error;
    };
    QList<Bubble> m_bubbles;
    QTimer* m_frame = nullptr;
    int m_grownDraws = 0;
};
