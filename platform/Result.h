#pragma once

#include <QString>

#include <optional>
#include <utility>

// A failure that carries one text for the person; the text is also its whole description.
struct SimpleError {
    QString text;

    bool operator==(const SimpleError&) const = default;
};

// A value, or the one text that says why there is none.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value)) {}
    Result(SimpleError error)
        : m_error(std::move(error.text)) {}
    static Result failure(QString text) { return Result(SimpleError{std::move(text)}); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    const T* operator->() const { return &*m_value; }

    // The failure's text; empty when ok().
    const QString& error() const { return m_error; }

    bool operator==(const Result&) const = default;

private:
    std::optional<T> m_value;
    QString m_error;
};
