#pragma once

#include "kit/gateway/Decisions.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// What the decision buttons of one waiting item show and do, without a window: a permission request
// (allow or deny), a queued task's question (answered in words), or both. Its state is its own and not
// shared with any LMDecisionStore. Main thread only.
class LMDecisionButtonsModel : public QObject {
    Q_OBJECT

public:
    LMDecisionButtonsModel(QString title, std::optional<QString> queueId, std::optional<LMPerm> perm,
                           std::function<void()> onDone, QObject* parent = nullptr);

    // "🔒 " or "❓ " and the title.
    QString titleLine() const;
    // A request that only the Mac may confirm shows no buttons and no answer row.
    bool macOnly() const { return m_perm && m_perm->macOnly; }
    bool showsButtons() const { return !macOnly(); }
    bool showsAnswer() const { return !macOnly() && m_queueId.has_value(); }

    bool busy() const { return m_busy; }
    const QString& note() const { return m_note; }
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // The send button: not while busy, nor while the text is blanks only.
    bool canSend() const;

    // Allow (true) or deny: decides the request, else answers the question with the fixed words.
    void run(bool allow);
    // Sends the typed answer; the field is emptied, and a failed answer comes back into it.
    void send();

signals:
    void changed();

private:
    void finished(bool ok, const QString& text);

    QString m_title;
    std::optional<QString> m_queueId;
    std::optional<LMPerm> m_perm;
    std::function<void()> m_onDone;
    bool m_busy = false;
    QString m_note;
    QString m_text;
};

// The automatic-mode bar over a store: unknown (dimmed, nothing pressable) until the gateway's settings
// were read, then exactly one of the two options marked.
class LMAutoModeBarModel : public QObject {
    Q_OBJECT

public:
    explicit LMAutoModeBarModel(LMDecisionStore& store, QObject* parent = nullptr);

    bool known() const;
    double opacity() const { return known() ? 1.0 : 0.5; }
    bool aMarked() const;
    bool bMarked() const;
    void pressA();
    void pressB();

signals:
    void changed();

private:
    QPointer<LMDecisionStore> m_store;
};
