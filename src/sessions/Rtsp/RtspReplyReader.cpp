/*
 * Gathers received bytes in one buffer and hands them back as whole replies. The owner appends
 * each read, then calls takeReply until it returns nothing; failed() then tells a stream that
 * broke a limit from a reply still waiting for bytes. A failure is final: later bytes are dropped
 * and no further reply comes out.
 */
#include "Rtsp/RtspReplyReader.h"

#include <QByteArrayView>

namespace {

// Content-Length of a header block (any letter case), 0 when absent.
std::optional<qsizetype> contentLength(QByteArrayView header)
{
    qsizetype lineStart = 0;
    while (lineStart < header.size()) {
        qsizetype lineEnd = header.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = header.size();
        QByteArrayView line = header.sliced(lineStart, lineEnd - lineStart).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const QByteArrayView value = line.sliced(colon + 1).trimmed();
            qsizetype n = 0;
            qsizetype i = 0;
            for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
                n = n * 10 + (value[i] - '0');
                // Tested after each digit, so n stays far from overflow however many digits
                // arrive.
                if (n > RtspReplyReader::kMaxBody)
                    return std::nullopt;
            }
            return n;
        }
        lineStart = lineEnd + 1;
    }
    return 0;
}

} // namespace

void RtspReplyReader::append(const QByteArray &bytes)
{
    if (m_failed)
        return;
    m_buffer.append(bytes);
}

std::optional<QByteArray> RtspReplyReader::takeReply()
{
    if (m_failed)
        return std::nullopt;
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Without an empty line the header is still growing, so the limit is applied here too.
        if (m_buffer.size() > kMaxHeader)
            m_failed = true;
        return std::nullopt;
    }
    const qsizetype headerEnd = end + 4;
    if (headerEnd > kMaxHeader) {
        m_failed = true;
        return std::nullopt;
    }
    const auto length = contentLength(QByteArrayView(m_buffer).first(headerEnd));
    if (!length) {
        m_failed = true;
        return std::nullopt;
    }
    if (m_buffer.size() < headerEnd + *length)
        return std::nullopt;
    QByteArray reply = m_buffer.left(headerEnd + *length);
    // Only this reply is cut off; the start of the next one stays in front for the next call.
    m_buffer.remove(0, headerEnd + *length);
    return reply;
}
