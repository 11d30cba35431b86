#pragma once

#include <QObject>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// Blocking work (walking a tree, checking a password, reading a terminal) runs on a thread of its
// own while the coroutine that awaits it stays on its thread, which runs a Qt event loop:
//
//     const auto walk = [sources] { return findFiles(sources); };
//     const QStringList files = co_await Background::run(walk);
//
// The value is handed back on the awaiting thread. The work must not throw and must touch no state
// of that thread. A coroutine that is destroyed while it waits is never resumed: the work runs to its
// end and its value is dropped. The thread is not joined, so work still under way does not hold up
// the program's exit.
namespace Background {

namespace detail {

// What the worker and the awaiting side share; the value itself lives in `State<T>`.
class Handoff : public std::enable_shared_from_this<Handoff> {
public:
    Handoff() = default;
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Awaiting thread: false when the work has ended already and the value can be taken at once.
    bool suspend(std::coroutine_handle<> waiter);
    // Worker thread, once the value is stored: resumes the waiter, on its own thread.
    void finish();
    // Awaiting thread, when the awaiting side goes: it is not resumed any more.
    void abandon();

private:
    // Hands the receiver to its own thread's event loop to delete, wherever the last owner is.
    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    void resume();

    std::mutex m_mutex;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
    // Lives on the awaiting thread and receives the resumption there.
    std::unique_ptr<QObject, DeleteLater> m_receiver;
};

template <typename T> struct State : Handoff { std::optional<T> value; };

} // namespace detail

// The awaitable end of one piece of work; awaited once.
template <typename T> class [[nodiscard]] Pending {
public:
    explicit Pending(std::shared_ptr<detail::State<T>> state)
        : m_state(std::move(state)) {}
    ~Pending() {
        if (m_state) m_state->abandon();
    }
    Pending(Pending&& other) noexcept = default;
    Pending& operator=(Pending&&) = delete;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter) { return m_state->suspend(waiter); }
    T await_resume() { return std::move(*m_state->value); }

private:
    std::shared_ptr<detail::State<T>> m_state;
};

// Starts `work` on a new thread at once; await the result on the calling thread.
template <typename Work> Pending<std::decay_t<std::invoke_result_t<Work&>>> run(Work work) {
    using T = std::decay_t<std::invoke_result_t<Work&>>;
    static_assert(!std::is_void_v<T>, "the work gives a value");
    auto state = std::make_shared<detail::State<T>>();
    std::thread([state, work = std::move(work)]() mutable {
        state->value.emplace(work());
        state->finish();
        // The value goes now when nobody waits for it any more; the work's own copies go after.
        state.reset();
    }).detach();
    return Pending<T>(std::move(state));
}

} // namespace Background
