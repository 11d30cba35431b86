/*
 * Turns SIGTERM into a call on the event loop: the signal handler writes a byte to a pipe, and a
 * notifier owned by the application drains it and runs the callback.
 */
#include "platform/Termination.h"

#include "platform/Fd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler may only write; the main thread reads the other end.
int g_writeEnd = -1;

void onTerm(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

bool onTermination(std::function<void()> handler) {
    static Fd readEnd;
    static Fd writeEnd;
    if (readEnd || QCoreApplication::instance() == nullptr) return false;
    int ends[2];
    // Neither end blocks: the signal handler cannot stall on a full pipe, and the drain loop below
    // ends once the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    g_writeEnd = writeEnd.get();
    auto* notifier = new QSocketNotifier(readEnd.get(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [handler = std::move(handler)] {
        char bytes[16];
        while (::read(readEnd.get(), bytes, sizeof bytes) > 0) {
        }
        handler();
    });
    // Installed last, so the pipe is ready before a signal can reach the handler.
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}
