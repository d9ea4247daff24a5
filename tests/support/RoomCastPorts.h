#pragma once
// The cast's ports of a fake room receiver on loopback: the RTSP server
// (51040; requests recorded, replies by a policy), the mirror-stream server
// (51030; packets recorded), the reverse-control port (52020; connections
// counted) and the RTP port of the audio (datagrams recorded).
// Everything runs on the test's main thread (Qt sockets).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

struct RtspRequest {
    QByteArray method;
    QByteArray url;
    QMap<QByteArray, QByteArray> headers; // names as sent
    QList<QByteArray> headerOrder;
    QByteArray body;
    QByteArray raw;
    std::int64_t atMs = 0; // steady clock
    int cseq() const { return headers.value("CSeq").toInt(); }
};

struct MirrorPacket {
    std::uint16_t type = 0;
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
    QByteArray header;
    QByteArray payload;
    std::int64_t atUs = 0;
};

struct RtpDatagram {
    QByteArray bytes;
    std::int64_t atMs = 0;
};

std::int64_t steadyMs();
std::int64_t steadyUs();

class RoomCastPorts : public QObject {
public:
    // The reply to a request, or nothing to leave it unanswered.
    using Policy = std::function<std::optional<QByteArray>(const RtspRequest &)>;

    RoomCastPorts();
    ~RoomCastPorts() override;

    quint16 rtspPort() const { return m_rtsp.serverPort(); }
    quint16 videoPort() const { return m_video.serverPort(); }
    quint16 audioPort() const { return m_audio.localPort(); }
    quint16 remoteControlPort() const { return m_remote.serverPort(); }

    // The default policy answers every request with "RTSP/1.0 200 OK" and its
    // CSeq; the audio SETUP also with {"streams":[{"dataPort": audioPort}]}.
    void setPolicy(Policy p) { m_policy = std::move(p); }
    QByteArray defaultReply(const RtspRequest &r) const;
    static QByteArray okReply(int cseq, const QByteArray &body = {}, const QByteArray &contentType = {});

    std::vector<RtspRequest> requests;
    std::vector<MirrorPacket> packets;
    std::vector<RtpDatagram> datagrams;
    int rtspConnections = 0;
    int videoConnections = 0;
    int remoteConnections = 0;
    bool remoteOpen() const { return m_remoteConn && m_remoteConn->state() == QAbstractSocket::ConnectedState; }
    bool rtspOpen() const { return m_rtspConn && m_rtspConn->state() == QAbstractSocket::ConnectedState; }
    bool videoOpen() const { return m_videoConn && m_videoConn->state() == QAbstractSocket::ConnectedState; }

    void closeRtsp();
    void closeVideo();
    std::vector<RtspRequest> requestsOf(const QByteArray &method) const;

    // The audio SETUP reply body with this data port (binary property list).
    static QByteArray dataPortBody(std::uint64_t port);

private:
    void onRtspData();
    void onVideoData();
    void onAudio();

    QTcpServer m_rtsp;
    QTcpServer m_video;
    QTcpServer m_remote; // reverse control: connections are only counted
    QUdpSocket m_audio;
    QTcpSocket *m_rtspConn = nullptr;
    QTcpSocket *m_videoConn = nullptr;
    QTcpSocket *m_remoteConn = nullptr;
    QByteArray m_rtspBuf;
    QByteArray m_videoBuf;
    Policy m_policy;
};

} // namespace testsupport
