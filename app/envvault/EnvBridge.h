#pragma once

#include "platform/UnixSocket.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

// The bridge that hands one key's value to a helper program of the same user over the socket
// vault.sock in the data folder, once the owner has approved helper access. One approval opens every
// key to every program of the user until the application quits or close(); a refusal stands for 60 s;
// a request waits 110 s for the owner. Every grant and refusal goes to env-access.log.
//
// Protocol: one request line "GET <name>" (LF-terminated, UTF-8) per connection; one reply line:
// "OK <Base64 of the value>", "NOTFOUND", "LOCKED" (the keyring is locked: the value cannot be read),
// "DENIED" or "BAD"; or none, when the peer is another user,
// no whole line arrived or the line does not begin with "GET ".
class EnvBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    struct Options {
        // How long a request waits for the owner's answer.
        std::chrono::milliseconds ownerWait{110'000};
        // How long a connection may take to send its whole request, from its accept, and to take each
        // piece of its reply.
        std::chrono::milliseconds ioTimeout{5'000};
        // Connections served at once; at the cap the next one takes the seat of the connection that
        // has waited longest for its request, or waits in the listen queue while every request is
        // being answered. Never more than seats() allows.
        int maxConnections = 128;
        // Asks the owner, on the main thread; empty: OwnerCheck::confirm.
        std::function<QCoro::Task<bool>(QString reason)> ownerCheck;
        // Hears the error of every failed accept, on the accept thread.
        std::function<void(int error)> onAcceptError;
    };

    // The application's bridge, with the standard options. Main thread.
    static EnvBridge& shared();

    EnvBridge();
    explicit EnvBridge(Options options, QObject* parent = nullptr);
    // Stops accepting; connections under way finish on their own threads.
    ~EnvBridge() override;
    EnvBridge(const EnvBridge&) = delete;
    EnvBridge& operator=(const EnvBridge&) = delete;

    // Listens on vault.sock (mode 0600) in the data folder, replacing a socket file an earlier run left,
    // and serves each connection on a thread of its own. Once; any failure leaves the bridge off, silently.
    void start();
    bool listening() const;
    // Helper access is approved.
    bool isOpen() const;
    // Withdraws the approval and forgets a refusal; a prompt that is up is voided: its requests are
    // refused at once and its answer changes nothing. Main thread.
    void close();
    // Requests waiting for the owner's answer.
    int waiting() const;

    // How many of `cap` connections may be served at once under the process's descriptor limit: a
    // quarter of it at most, so that the rest of the application always finds descriptors.
    static int seats(int cap);

signals:
    void isOpenChanged(bool open);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<UnixSocket::AcceptLoop> m_loop;
};
