#pragma once

#include "app/envvault/EnvVault/Internal.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/socket.h>

// A raw client of the bridge on a thread of its own, so that the test's main thread can serve the
// owner check meanwhile.
class BridgeClient {
public:
    enum class End { keepOpen, endStream };

    // Connects to `path`, writes `request` (then ends its side of the stream when asked) and reads
    // until the bridge closes the connection.
    BridgeClient(const QString& path, QByteArray request, End end = End::keepOpen)
        : m_state(std::make_shared<State>()) {
        m_thread = std::thread([state = m_state, path, request = std::move(request), end] {
            const std::optional<sockaddr_un> address = UnixSocket::address(path);
            const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (address && fd &&
                ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
                state->connected = true;
                // A bridge that stops reading early makes this fail; the reply is read all the same.
                (void)writeAll(fd.get(), request.constData(), static_cast<size_t>(request.size()));
                if (end == End::endStream) ::shutdown(fd.get(), SHUT_WR);
                char buffer[65'536];
                for (;;) {
                    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    state->reply.append(buffer, n);
                }
            }
            state->done = true;
        });
    }
    ~BridgeClient() {
        if (m_thread.joinable()) m_thread.join();
    }
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    bool done() const { return m_state->done; }
    bool connected() const { return m_state->connected; }
    // Spins the event loop until the connection has ended; the bytes the bridge sent.
    QByteArray reply(int limitMs = 60'000) {
        if (!QTest::qWaitFor([this] { return done(); }, limitMs)) return "<no end>";
        m_thread.join();
        return m_state->reply;
    }

private:
    struct State {
        std::atomic<bool> done = false;
        std::atomic<bool> connected = false;
        QByteArray reply;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
