/*
 * Plays the receiver's side of a cast on ports the system picks, and records what arrives for the
 * test to inspect. RTSP and mirror bytes gather in one buffer per server and are cut into whole
 * messages, since TCP keeps no message borders; audio datagrams are stored as they come. Each RTSP
 * request is recorded first and then handed to the policy, whose reply, if there is one, goes back
 * on the current connection. The newest connection of a server replaces the one before it.
 */
#include "RoomCastPorts.h"

#include <QNetworkProxy>

#include <plist/plist.h>

namespace testsupport {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RoomCastPorts::RoomCastPorts()
{
    // Loopback only: no proxy lookup (it would consult the system's proxy
    // library on another thread).
    m_rtsp.setProxy(QNetworkProxy::NoProxy);
    m_video.setProxy(QNetworkProxy::NoProxy);
    m_remote.setProxy(QNetworkProxy::NoProxy);
    m_remote.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_remote, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied; the last
        // one taken becomes the current one.
        while (QTcpSocket *c = m_remote.nextPendingConnection()) {
            ++remoteConnections;
            m_remoteConn = c;
        }
    });
    m_audio.setProxy(QNetworkProxy::NoProxy);
    m_rtsp.listen(QHostAddress::LocalHost, 0);
    m_video.listen(QHostAddress::LocalHost, 0);
    m_audio.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&m_rtsp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *c = m_rtsp.nextPendingConnection()) {
            ++rtspConnections;
            m_rtspConn = c;
            // Half a request left by the former connection must not be joined to the first bytes
            // of this one.
            m_rtspBuf.clear();
            QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] {
                // A replaced socket can still deliver data; without this test its signal would
                // make onRtspData() read from the newer socket.
                if (c == m_rtspConn)
                    onRtspData();
            });
        }
    });
    QObject::connect(&m_video, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *c = m_video.nextPendingConnection()) {
            ++videoConnections;
            m_videoConn = c;
            m_videoBuf.clear();
            QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] {
                if (c == m_videoConn)
                    onVideoData();
            });
        }
    });
    QObject::connect(&m_audio, &QUdpSocket::readyRead, this, [this] { onAudio(); });
    // Installed from the start, so requests are answered even if the test sets no policy of its
    // own.
    m_policy = [this](const RtspRequest &r) { return std::optional<QByteArray>(defaultReply(r)); };
}

RoomCastPorts::~RoomCastPorts() = default;

QByteArray RoomCastPorts::okReply(int cseq, const QByteArray &body, const QByteArray &contentType)
{
    QByteArray r = "RTSP/1.0 200 OK\r\nCSeq: " + QByteArray::number(cseq) + "\r\n";
    if (!contentType.isEmpty())
        r += "Content-Type: " + contentType + "\r\n";
    // The length header is written just for a non-empty body; without one the reply ends at the
    // blank line.
    if (!body.isEmpty())
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "\r\n" + body;
    return r;
}

QByteArray RoomCastPorts::dataPortBody(std::uint64_t port)
{
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t s = plist_new_dict();
    // Setting or appending an item hands its ownership to the container, so freeing the root below
    // frees the whole tree. The binary form is a separate buffer with its own free call.
    plist_dict_set_item(s, "dataPort", plist_new_uint(port));
    plist_dict_set_item(s, "type", plist_new_uint(96));
    plist_array_append_item(streams, s);
    plist_dict_set_item(root, "streams", streams);
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    QByteArray out(bin, qsizetype(len));
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

QByteArray RoomCastPorts::defaultReply(const RtspRequest &r) const
{
    // The key name stands as plain ASCII in a binary property list, so a byte search tells the
    // audio SETUP from others without parsing the body.
    if (r.method == "SETUP" && r.body.contains(QByteArray("audioFormat")))
        return okReply(r.cseq(), dataPortBody(audioPort()), "application/x-apple-binary-plist");
    return okReply(r.cseq());
}

void RoomCastPorts::onRtspData()
{
    m_rtspBuf += m_rtspConn->readAll();
    // One read may bring several requests or a part of one; the loop cuts off whole ones and
    // leaves the rest in the buffer for the next call.
    for (;;) {
        const qsizetype end = m_rtspBuf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        RtspRequest r;
        // Lines are split at the line feed, and trimming removes the carriage return left at the
        // end.
        const QList<QByteArray> lines = m_rtspBuf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.url = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype c = line.indexOf(':');
            // Skips lines without a colon or with nothing before it.
            if (c <= 0)
                continue;
            const QByteArray name = line.left(c);
            r.headers[name] = line.mid(c + 1).trimmed();
            r.headerOrder << name;
        }
        const int length = r.headers.value("Content-Length").toInt();
        // With the header end at 90 and a length of 20, the request takes 90 + 4 + 20 = 114 bytes.
        // Until they are there nothing is removed, and the headers are parsed afresh next time. A
        // missing length counts as 0.
        if (m_rtspBuf.size() < end + 4 + length)
            return;
        r.body = m_rtspBuf.mid(end + 4, length);
        r.raw = m_rtspBuf.left(end + 4 + length);
        r.atMs = steadyMs();
        m_rtspBuf.remove(0, end + 4 + length);
        // Recorded before the policy runs, so a policy that looks at the list finds the present
        // request as its last entry.
        requests.push_back(r);
        if (auto reply = m_policy(r); reply && m_rtspConn)
            m_rtspConn->write(*reply);
    }
}

void RoomCastPorts::onVideoData()
{
    m_videoBuf += m_videoConn->readAll();
    // A packet is a 128-byte header and then its payload, whose length is in the first four bytes,
    // lowest byte first: 10 27 00 00 in hex is 10000, so 10128 bytes must be there.
    while (m_videoBuf.size() >= 128) {
        const auto *h = reinterpret_cast<const std::uint8_t *>(m_videoBuf.constData());
        const std::uint32_t length = std::uint32_t(h[0]) | (std::uint32_t(h[1]) << 8) | (std::uint32_t(h[2]) << 16) |
                                     (std::uint32_t(h[3]) << 24);
        if (m_videoBuf.size() < 128 + qsizetype(length))
            return;
        MirrorPacket p;
        p.type = std::uint16_t(h[4] | (h[5] << 8));
        p.fraction = std::uint32_t(h[8]) | (std::uint32_t(h[9]) << 8) | (std::uint32_t(h[10]) << 16) |
                     (std::uint32_t(h[11]) << 24);
        p.seconds = std::uint32_t(h[12]) | (std::uint32_t(h[13]) << 8) | (std::uint32_t(h[14]) << 16) |
                    (std::uint32_t(h[15]) << 24);
        // The header pointer looks into the buffer, so the fields and both copies are taken before
        // the packet is removed.
        p.header = m_videoBuf.left(128);
        p.payload = m_videoBuf.mid(128, length);
        p.atUs = steadyUs();
        m_videoBuf.remove(0, 128 + length);
        packets.push_back(std::move(p));
    }
}

void RoomCastPorts::onAudio()
{
    // Qt does not signal again while a datagram is left unread, so all waiting ones are taken.
    while (m_audio.hasPendingDatagrams()) {
        QByteArray d(qsizetype(m_audio.pendingDatagramSize()), 0);
        m_audio.readDatagram(d.data(), d.size());
        datagrams.push_back({d, steadyMs()});
    }
}

void RoomCastPorts::closeRtsp()
{
    // The pointer is kept after the close, so rtspOpen() goes on to report the state of this
    // socket.
    if (m_rtspConn)
        m_rtspConn->close();
}

void RoomCastPorts::closeVideo()
{
    if (m_videoConn)
        m_videoConn->close();
}

std::vector<RtspRequest> RoomCastPorts::requestsOf(const QByteArray &method) const
{
    // Returns copies in order of arrival, which later requests do not change.
    std::vector<RtspRequest> out;
    for (const auto &r : requests)
        if (r.method == method)
            out.push_back(r);
    return out;
}

} // namespace testsupport
