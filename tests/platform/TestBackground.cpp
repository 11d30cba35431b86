#include "platform/Background.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <coroutine>
#include <exception>
#include <future>
#include <memory>

namespace {

// Far above what any await here needs; only a hang reaches it.
constexpr int kLimit = 60'000;

// A coroutine that the test itself can destroy while it waits, as its owner going away would.
struct Probe {
    struct promise_type {
        Probe get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

// Set once the worker has let go of the work, which it does only after handing over the value.
std::shared_ptr<void> signalWhenReleased(std::promise<void>& released) {
    return {nullptr, [&released](void*) { released.set_value(); }};
}

// Awaits `token` handed back through a worker that first waits for `gate`.
Probe awaitToken(std::shared_future<void> gate, std::shared_ptr<int> token, std::shared_ptr<void> release,
                 bool* resumed) {
    // The token moves out, so that the value handed over is its only owner.
    auto work = [gate, token = std::move(token), release = std::move(release)]() mutable {
        gate.wait();
        return std::move(token);
    };
    const std::shared_ptr<int> back = co_await Background::run(std::move(work));
    *resumed = back != nullptr;
}

QCoro::Task<int> awaitPending(Background::Pending<int>& pending) {
    co_return co_await std::move(pending);
}

// Lets deliveries and deferred deletions posted to this thread run.
void drainEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestBackground : public QObject {
    Q_OBJECT

private slots:
    void valueComesBackOnTheAwaitingThread();
    void workEndedBeforeTheAwait();
    void awaiterGone_data();
    void awaiterGone();
};

void TestBackground::valueComesBackOnTheAwaitingThread() {
    QThread* const main = QThread::currentThread();
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    QThread* workedOn = nullptr;
    QThread* resumedOn = nullptr;
    auto awaiting = [&]() -> QCoro::Task<std::unique_ptr<QString>> {
        auto work = [gate, &workedOn] {
            gate.wait();
            workedOn = QThread::currentThread();
            return std::make_unique<QString>(QStringLiteral("found"));
        };
        std::unique_ptr<QString> value = co_await Background::run(std::move(work));
        resumedOn = QThread::currentThread();
        co_return value;
    };
    QCoro::Task<std::unique_ptr<QString>> task = awaiting();
    // The work waits for the gate, so the await has suspended: the main thread goes on meanwhile.
    QVERIFY(!task.isReady());
    open.set_value();
    std::optional<std::unique_ptr<QString>> value = waitFor(std::move(task), kLimit);
    QVERIFY(value && *value);
    QCOMPARE(**value, QStringLiteral("found"));
    QVERIFY(workedOn && workedOn != main);
    QCOMPARE(resumedOn, main);
}

void TestBackground::workEndedBeforeTheAwait() {
    std::promise<void> released;
    auto work = [release = signalWhenReleased(released)] { return 5; };
    Background::Pending<int> pending = Background::run(std::move(work));
    released.get_future().wait();
    // The value is there already: the await takes it at once, without waiting for the event loop.
    QCoro::Task<int> task = awaitPending(pending);
    QVERIFY(task.isReady());
    QCOMPARE(waitFor(std::move(task), kLimit), std::optional<int>(5));
}

void TestBackground::awaiterGone_data() {
    QTest::addColumn<bool>("valueOnItsWay");
    QTest::newRow("while the work runs") << false;
    // The worker has posted the resumption, but this thread has not run its events yet.
    QTest::newRow("with the value on its way") << true;
}

void TestBackground::awaiterGone() {
    QFETCH(bool, valueOnItsWay);
    std::promise<void> open;
    std::promise<void> released;
    bool resumed = false;
    auto token = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = token;
    Probe probe =
        awaitToken(open.get_future().share(), std::move(token), signalWhenReleased(released), &resumed);
    if (valueOnItsWay) {
        open.set_value();
        released.get_future().wait();
    }
    QVERIFY(!probe.handle.done());
    probe.handle.destroy();
    if (!valueOnItsWay) {
        open.set_value();
        released.get_future().wait();
    }

    drainEvents();
    QVERIFY(!resumed);
    // The value was dropped, not kept for a waiter that is gone.
    QVERIFY(watched.expired());
}

QTEST_GUILESS_MAIN(TestBackground)
#include "TestBackground.moc"
