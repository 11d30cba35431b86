/*
 * Runs a small socket server inside the test process. The constructor binds and listens at
 * LMAgent::socketPath(), then starts a worker that takes one connection at a time, reads a line,
 * stores the parsed request, calls the answer function and sends its JSON back with a line feed.
 * The test thread sees the stored requests as copies made under the lock. Set the agent's folder
 * before constructing the object and leave it until destruction, since both ends work out the
 * socket path anew.
 */
#pragma once

#include "kit/agent/Agent.h"
#include "platform/Fd.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// A stand-in for the file agent on a real socket at LMAgent::socketPath(): it records every request
// and answers each with what `answer` gives for it. Its key is written to LMAgent::keyPath().
class FakeAgent {
public:
    using Answer = std::function<QJsonObject(const QJsonObject& request)>;

    explicit FakeAgent(Answer answer)
        : m_answer(std::move(answer)) {
        const QByteArray path = QFile::encodeName(LMAgent::socketPath());
        ::unlink(path.constData());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The strict bound keeps room for a closing zero byte; a longer path leaves listening()
        // false and starts no thread.
        if (size_t(path.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!m_listener ||
            ::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener.get(), 16) != 0) {
            m_listener.reset();
            return;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeAgent() {
        // An idle worker looks at the flag after each 20 ms poll. The join comes before the
        // members it uses are destroyed.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        ::unlink(QFile::encodeName(LMAgent::socketPath()).constData());
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    bool listening() const { return bool(m_listener); }

    QList<QJsonObject> requests() const {
        const std::lock_guard guard(m_lock);
        return m_requests;
    }
    // The operations asked for, in order.
    QStringList ops() const {
        QStringList found;
        for (const QJsonObject& request : requests())
            found << request.value(QStringLiteral("op")).toString();
        return found;
    }
    void clear() {
        const std::lock_guard guard(m_lock);
        m_requests.clear();
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd ready{m_listener.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const Fd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) continue;
            QByteArray line;
            char buffer[65536];
            while (!line.endsWith('\n')) {
                const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
                // A close or an error ends the reading; text that is not a JSON object is recorded
                // and answered as an empty object.
                if (got <= 0) break;
                line.append(buffer, got);
            }
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            {
                const std::lock_guard guard(m_lock);
                m_requests.append(request);
            }
            // The answer function runs on the worker thread with the lock released, so it can call
            // requests() without a deadlock.
            const QByteArray reply = QJsonDocument(m_answer(request)).toJson(QJsonDocument::Compact) + '\n';
            (void)::send(connection.get(), reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        }
    }

    Answer m_answer;
    Fd m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    QList<QJsonObject> m_requests;
};
