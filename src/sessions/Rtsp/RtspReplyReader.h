#pragma once
// Cuts the bytes of the RTSP connection into whole replies: a header up to
// the empty line, then as many body bytes as its Content-Length says. A reply
// split over several reads waits for its rest; several replies in one read
// come out one by one. A peer that sends more than the limits allow is in
// error (the connection is then ended by the owner).

#include <QByteArray>

#include <optional>

class RtspReplyReader {
public:
    static constexpr qsizetype kMaxHeader = 64 * 1024;
    static constexpr qsizetype kMaxBody = 1024 * 1024;

    void append(const QByteArray &bytes);
    // The next whole reply, if one is there.
    std::optional<QByteArray> takeReply();
    bool failed() const { return m_failed; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    bool m_failed = false;
};
