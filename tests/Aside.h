#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <optional>
#include <thread>

// Runs a blocking call on a worker thread, as its real callers do, while this thread keeps serving its
// events (the fake servers the call talks to); gives the call's result.
template <typename F> auto aside(F work) {
    std::optional<decltype(work())> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return *result;
}
