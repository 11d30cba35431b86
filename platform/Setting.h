#pragma once

#include <mutex>
#include <optional>
#include <utility>

// A process-wide value worked out at its first use unless set before, and kept until set again; read and
// set from any thread.
template <typename T> class Setting {
public:
    // `make` gives the value at the first read that finds none set.
    template <typename Make> T get(Make make) {
        const std::lock_guard guard(m_lock);
        if (!m_value) m_value = make();
        return *m_value;
    }
    void set(T value) {
        const std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }

private:
    std::mutex m_lock;
    std::optional<T> m_value;
};
