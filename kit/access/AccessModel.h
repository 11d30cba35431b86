#pragma once

#include "kit/access/Access.h"

#include <QObject>
#include <QPointer>

// The model of the permissions panel: every app's permission rows, the file agent's status, a busy
// flag and one note. Operations are called on the main thread; the slow work runs on a worker and
// publishes back on the main thread. `changed` follows every published change.
class LMAccessModel final : public QObject {
    Q_OBJECT
public:
    // Asked on the main thread, with the script's path, before the agent's build script runs.
    using ConfirmBuild = std::function<bool(const QString& script)>;

    explicit LMAccessModel(QObject* parent = nullptr);

    const QList<LMAccessItem>& items() const { return m_items; }
    const LMAgent::Status& agent() const { return m_agent; }
    bool busy() const { return m_busy; }
    const QString& note() const { return m_note; }
    int pending() const { return LMAccess::pending(m_items); }

    void refresh();
    void installAgent();
    void restartAgent();
    void setConfirmBuild(ConfirmBuild confirm) { m_confirm = std::move(confirm); }

    // Fills the cache that a later panel starts from. Blocks its caller.
    static void prime();
    // ~/Projects/lumora/tools/agent-install.sh
    static QString buildScript();
    // The note of a build run that ended with `status`: none for 0, else its last three lines.
    static std::optional<QString> buildFailure(int status, const QString& output);

signals:
    void changed();

private:
    // Applies `apply` on the main thread while the model lives. Workers touch the model only so.
    static void publish(QPointer<LMAccessModel> self, std::function<void(LMAccessModel&)> apply);
    static std::optional<QString> install(QPointer<LMAccessModel> self);

    QList<LMAccessItem> m_items;
    LMAgent::Status m_agent;
    bool m_busy = false;
    QString m_note;
    ConfirmBuild m_confirm;
};
