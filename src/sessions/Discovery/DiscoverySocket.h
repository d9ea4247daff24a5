#pragma once
// The one UDP socket of the process on the discovery port (48689). On Linux
// only one of several sockets bound to one port gets a unicast datagram, so
// every user of the port (the shared and the history view's discovery, the
// version-1 preview) listens through this socket instead of binding its own.
//
// Thread rule: main thread only; listeners are called on the main thread.

#include "Platform/AsyncUdpSocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class DiscoverySocket : public Platform::AsyncUdpSocketDelegate {
public:
    static constexpr std::uint16_t kDefaultPort = 48689;
    // The receive tag of discovery replies.
    static constexpr long kReceiveTag = 100;

    using Listener = std::function<void(const QByteArray &data, const QString &host, std::uint16_t port, long tag)>;
    using ListenerId = std::uint64_t;

    static DiscoverySocket &shared();

    // Port to bind (0 = any free port) and where probes go. Takes effect at
    // the next bind; tests set it before the first use.
    static void configure(std::uint16_t bindPort, const QString &probeHost, std::uint16_t probePort);
    std::uint16_t probePort() const { return m_probePort; }
    QString broadcastHost() const { return m_broadcastHost; }
    // The bound local port (0 before the bind or when it failed).
    std::uint16_t localPort() const;

    // Binds (once; the result is only logged) and arms the receive.
    void ensureOpen();
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);
    // False when the socket refuses to queue the datagram.
    bool send(const QByteArray &data, const QString &host, std::uint16_t port, long tag);

    // Closes the socket and forgets the listeners (tests).
    static void resetForTesting();

    bool udpSocketDidReceiveData(Platform::AsyncUdpSocket *sock, const QByteArray &data, const std::string &host,
                                 std::uint16_t port, long tag) override;

private:
    DiscoverySocket() = default;

    std::shared_ptr<Platform::AsyncUdpSocket> m_socket;
    std::map<ListenerId, std::shared_ptr<Listener>> m_listeners;
    ListenerId m_nextId = 1;
    std::uint16_t m_port = kDefaultPort;
    std::uint16_t m_probePort = kDefaultPort;
    QString m_broadcastHost = QStringLiteral("255.255.255.255");
};
