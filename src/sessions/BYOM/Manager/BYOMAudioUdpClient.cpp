/*
 * Sends each block as one UDP datagram through a non-blocking socket opened in the constructor. If
 * that failed, or after close(), sends do nothing.
 */
#include "BYOM/Manager/BYOMAudioUdpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

BYOMAudioUdpClient::BYOMAudioUdpClient(const QString &host, std::uint16_t port)
    : m_ipAddr(host), m_port(port), m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
}

BYOMAudioUdpClient::~BYOMAudioUdpClient() { close(); }

void BYOMAudioUdpClient::sendData(const QByteArray &datagram)
{
    if (m_fd < 0 || datagram.isEmpty())
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(m_port));
    // Takes numeric IPv4 addresses; a host name is not resolved and its datagram is dropped.
    if (::inet_pton(AF_INET, m_ipAddr.toLatin1().constData(), &to.sin_addr) != 1)
        return;
    // Failures are not reported: the next block is sent as usual.
    ::sendto(m_fd, datagram.constData(), static_cast<std::size_t>(datagram.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void BYOMAudioUdpClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the socket closed, so the destructor cannot close a descriptor number that has been
    // reused since.
    m_fd = -1;
}
