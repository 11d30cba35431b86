#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "kit/agent/Files.h"

// The file agent's server: one socket, peers of this user only, the key on every request, paths kept
// to the home folder and this user's mounted media, minus the secret places.
class LMAgentServer {
public:
    LMAgentServer(QString socketPath, QString key, QString home, std::function<void(const QString&)> log);
    ~LMAgentServer();
    LMAgentServer(const LMAgentServer&) = delete;
    LMAgentServer& operator=(const LMAgentServer&) = delete;

    // Listens and starts the accept thread.
    LMFilesStatus start();
    // Closes the socket and removes its file; connections being served run on to their end.
    void stop();

    static bool fullDiskAccess(const QString& home);
    // Why this process must not serve: its effective user or group is not the one that started it (a
    // set-user-id or set-group-id copy); none when they are the same.
    static std::optional<LMFilesError> borrowedIdentity();
    // The reply to one decoded request. Needs no socket.
    static QJsonObject handle(const QJsonObject& request, const QString& key, const QString& home);
    // The cleaned path, or none when it is refused.
    static std::optional<QString> allowed(const std::optional<QString>& path, const QString& home);
    static QString realPath(const QString& path);
    static QJsonObject fail(const QString& message, const QString& code);

    // Relative to the home folder, never served.
    static const QStringList& forbidden();
    // Besides the home folder: "/Volumes/", "/media/<user>/", "/run/media/<user>/"; settable.
    static QStringList mediaRoots();
    static void setMediaRoots(QStringList roots);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};
