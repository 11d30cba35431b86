#include "kit/gateway/SSEReader.h"

using namespace std::chrono_literals;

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
    QStringList kept;
    for (const QStringView line : QStringView(block).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("data:"))) continue;
        QStringView rest = line.mid(5);
        while (rest.startsWith(QLatin1Char(' ')))
            rest = rest.mid(1);
        kept.append(rest.toString());
    }
    return kept.join(QLatin1Char('\n'));
}

void LMSSEReader::feed(const QByteArray& bytes) {
    m_buffer.append(bytes);
    while (true) {
        // A boundary may straddle the last arrival: look again from one byte before it.
        const qsizetype from = std::max(m_start, m_searched - 1);
        const qsizetype boundary = m_buffer.indexOf("\n\n", from);
        if (boundary < 0) {
            m_searched = m_buffer.size();
            break;
        }
        const QString block = QString::fromUtf8(m_buffer.constData() + m_start, boundary - m_start);
        m_start = boundary + 2;
        m_searched = m_start;
        const QString payload = data(block);
        if (!payload.isEmpty() && onEvent) {
            const std::function<void(const QByteArray&)> call = onEvent;
            call(payload.toUtf8());
            // The call may have cancelled or dropped the reader's stream; what is left stays for
            // nobody to read.
        }
    }
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_searched -= m_start;
        m_start = 0;
    }
    if (m_buffer.size() > maxBuffer) {
        m_buffer.clear();
        m_searched = 0;
    }
}
