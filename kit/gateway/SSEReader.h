#pragma once

#include "platform/Http.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Reads one server-sent event stream and hands the data of each event to `onEvent`. It gives its
// verdict on the answer once (`onOpen`) and reports the end once (`onClose`) unless cancel() came
// first; it never reconnects. Only what the gateway sends is read: events split by a blank line and
// their `data` lines.
//
// Http answers on the calling thread, and the reader never waits for bytes: it runs and calls back
// on the main thread, so cancel() and the end cannot race there.
class LMSSEReader {
public:
    // A buffer without an event boundary past this is dropped, so an endless event cannot fill memory.
    static constexpr qsizetype maxBuffer = 8'000'000;

    std::function<void(bool)> onOpen;
    std::function<void(const QByteArray&)> onEvent;
    std::function<void()> onClose;

    LMSSEReader() = default;
    ~LMSSEReader();
    LMSSEReader(const LMSSEReader&) = delete;
    LMSSEReader& operator=(const LMSSEReader&) = delete;

    // Starts the request once: 90 s without a byte, or 24 h in all, end it. The method, headers and
    // the address come from the owner.
    void start(Http::Request request);
    // Nothing is reported after this, also from inside one of the reader's own calls.
    void cancel();

    // The payload of one event block: its `data` lines, each without "data:" and its leading spaces,
    // joined by line feeds.
    static QString data(const QString& block);
    // The same over the block's bytes, which must be valid UTF-8.
    static QByteArray payload(QByteArrayView block);
    // The verdict on an answer's head: 200 with a content type that holds "text/event-stream".
    static bool acceptable(int status, const Http::Headers& headers);

    // Takes newly arrived bytes: each complete event with a payload goes to `onEvent`, in order.
    void feed(const QByteArray& bytes);
    // What waits for its event boundary.
    qsizetype buffered() const { return m_buffer.size() - m_start; }

private:
    std::unique_ptr<Http::Stream> m_stream;
    // Bytes before `m_start` are taken; the front is removed once per arrival, and the boundary search
    // starts where the last one stopped.
    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_searched = 0;
};
