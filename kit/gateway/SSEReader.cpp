#include "kit/gateway/SSEReader.h"

#include <cstring>

using namespace std::chrono_literals;

namespace {

// Where two line feeds follow each other at `from` or later.
qsizetype boundaryFrom(const QByteArray& buffer, qsizetype from) {
    const char* data = buffer.constData();
    const qsizetype size = buffer.size();
    while (from + 1 < size) {
        const void* hit = std::memchr(data + from, '\n', static_cast<size_t>(size - from - 1));
        if (!hit) return -1;
        const qsizetype at = static_cast<const char*>(hit) - data;
        if (data[at + 1] == '\n') return at;
        from = at + 1;
    }
    return -1;
}

} // namespace

LMSSEReader::~LMSSEReader() {
    cancel();
}

void LMSSEReader::start(Http::Request request) {
    request.timeout = 24h;
    Http::StreamCalls calls;
    calls.head = [this](int status, const Http::Headers& headers) {
        const bool verdict = acceptable(status, headers);
        if (onOpen) {
            // The call may cancel the reader; it is left alone then.
            const std::function<void(bool)> call = onOpen;
            call(verdict);
        }
        return verdict;
    };
    calls.chunk = [this](const QByteArray& chunk) { feed(chunk); };
    calls.end = [this](const std::optional<QString>&) {
        // Bytes after the last boundary belong to no event.
        m_stream.reset();
        m_buffer.clear();
        m_start = m_searched = 0;
        if (const std::function<void()> call = std::exchange(onClose, nullptr)) call();
    };
    m_stream = Http::stream(std::move(request), 90s, std::move(calls));
}

void LMSSEReader::cancel() {
    onClose = nullptr;
    if (m_stream) m_stream->cancel();
}

bool LMSSEReader::acceptable(int status, const Http::Headers& headers) {
    QByteArray type;
    for (const auto& [name, value] : headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) type = value;
    return status == 200 && type.contains("text/event-stream");
}

QString LMSSEReader::data(const QString& block) {
    return QString::fromUtf8(payload(block.toUtf8()));
}

QByteArray LMSSEReader::payload(QByteArrayView block) {
    // Only ASCII marks the lines, so the bytes are split as the text would be.
    QByteArray result;
    bool first = true;
    qsizetype from = 0;
    while (from <= block.size()) {
        qsizetype end = block.indexOf('\n', from);
        if (end < 0) end = block.size();
        const QByteArrayView line = block.sliced(from, end - from);
        from = end + 1;
        if (!line.startsWith("data:")) continue;
        qsizetype start = 5;
        while (start < line.size() && line[start] == ' ')
            ++start;
        if (!first) result += '\n';
        result += line.sliced(start);
        first = false;
    }
    return result;
}

void LMSSEReader::feed(const QByteArray& bytes) {
    // An arrival into an empty buffer is shared, not copied.
    if (m_buffer.isEmpty())
        m_buffer = bytes;
    else
        m_buffer.append(bytes);
    // What the arrival completes is checked for bad UTF-8 once: line feeds never stand inside a
    // character, so then every block in it is good too.
    const qsizetype last = m_buffer.lastIndexOf("\n\n");
    const bool wholeValid =
        last >= m_start && QByteArrayView(m_buffer).sliced(m_start, last - m_start).isValidUtf8();
    while (true) {
        // A boundary may straddle the last arrival: look again from one byte before it.
        const qsizetype from = std::max(m_start, m_searched - 1);
        const qsizetype boundary = boundaryFrom(m_buffer, from);
        if (boundary < 0) {
            m_searched = m_buffer.size();
            break;
        }
        const QByteArrayView block(m_buffer.constData() + m_start, boundary - m_start);
        m_start = boundary + 2;
        m_searched = m_start;
        // Bad UTF-8 is replaced, as the text of the block would have it.
        const QByteArray event =
            wholeValid || block.isValidUtf8() ? payload(block) : payload(QString::fromUtf8(block).toUtf8());
        if (!event.isEmpty() && onEvent) {
            const std::function<void(const QByteArray&)> call = onEvent;
            call(event);
            // The call may have cancelled or dropped the reader's stream; what is left stays for
            // nobody to read.
        }
    }
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_searched = 0;
        m_start = 0;
    } else if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_searched -= m_start;
        m_start = 0;
    }
    if (m_buffer.size() > maxBuffer) {
        m_buffer.clear();
        m_searched = 0;
    }
}
