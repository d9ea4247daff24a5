#pragma once
// Sends datagrams to one fixed address and port (the virtual audio device's
// microphone input on 127.0.0.1). The socket binds itself to a free local
// port at the first send. A send never blocks; a datagram that cannot go out
// at once (nobody listening, buffer full) is lost, like any UDP datagram.
//
// Thread rule: sendData may be called from any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>

class BYOMAudioUdpClient {
public:
    BYOMAudioUdpClient(const QString &host, std::uint16_t port);
    ~BYOMAudioUdpClient();
    BYOMAudioUdpClient(const BYOMAudioUdpClient &) = delete;
    BYOMAudioUdpClient &operator=(const BYOMAudioUdpClient &) = delete;

    void sendData(const QByteArray &datagram);
    void close();

    const QString &ipAddr() const { return m_ipAddr; }
    std::int64_t port() const { return m_port; }

private:
    QString m_ipAddr;
    std::int64_t m_port;
    int m_fd = -1;
};
