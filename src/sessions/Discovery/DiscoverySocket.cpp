/*
 * Owns the one UDP socket that the process shares for discovery, and hands each received datagram
 * to every registered listener. The socket opens lazily, on the first addListener or send, and
 * takes the configured ports and host at that moment. Replies come back through the delegate
 * method, which copies the listener list before calling out.
 */
#include "Discovery/DiscoverySocket.h"

#include "Platform/Log.h"

#include <vector>

namespace {
std::uint16_t g_configuredPort = DiscoverySocket::kDefaultPort;
std::uint16_t g_configuredProbePort = DiscoverySocket::kDefaultPort;
QString g_configuredHost = QStringLiteral("255.255.255.255");
} // namespace

DiscoverySocket &DiscoverySocket::shared()
{
    static DiscoverySocket *instance = new DiscoverySocket; // lives for the process
    return *instance;
}

// Stores the values for the next opening only; a socket that is already open keeps the ports and
// host it started with.
void DiscoverySocket::configure(std::uint16_t bindPort, const QString &broadcastHost, std::uint16_t probePort)
{
    g_configuredPort = bindPort;
    g_configuredProbePort = probePort;
    g_configuredHost = broadcastHost;
}

std::uint16_t DiscoverySocket::localPort() const { return m_socket ? m_socket->localPort() : 0; }

void DiscoverySocket::ensureOpen()
{
    if (m_socket)
        return;
    m_port = g_configuredPort;
    m_broadcastHost = g_configuredHost;
    m_probePort = g_configuredProbePort;
    m_socket = Platform::AsyncUdpSocket::create(this);
    std::string error;
    if (!m_socket->bindToPort(m_port, &error))
        Platform::LogWarn("discovery socket bind {} failed: {}", m_port, error);
    if (!m_socket->enableBroadcast(true, &error))
        Platform::LogWarn("discovery socket broadcast: {}", error);
    // Receiving is armed once here; the delegate's return value keeps it going.
    m_socket->receiveWithTimeout(-1, kReceiveTag);
}

DiscoverySocket::ListenerId DiscoverySocket::addListener(Listener listener)
{
    ensureOpen();
    // Ids are not reused, even after resetForTesting, so removing a stale id cannot hit a newer
    // listener.
    const ListenerId id = m_nextId++;
    m_listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void DiscoverySocket::removeListener(ListenerId id) { m_listeners.erase(id); }

bool DiscoverySocket::send(const QByteArray &data, const QString &host, std::uint16_t port, long tag)
{
    ensureOpen();
    return m_socket->sendData(data, host.toStdString(), port, -1, tag);
}

void DiscoverySocket::resetForTesting()
{
    DiscoverySocket &s = shared();
    if (s.m_socket) {
        // The delegate is detached before the reference is dropped, so a socket still held
        // elsewhere no longer calls back here.
        s.m_socket->setDelegate(nullptr);
        s.m_socket.reset();
    }
    s.m_listeners.clear();
}

bool DiscoverySocket::udpSocketDidReceiveData(Platform::AsyncUdpSocket *, const QByteArray &data,
                                              const std::string &host, std::uint16_t port, long tag)
{
    // A listener may add or remove listeners while it runs: call a snapshot.
    std::vector<std::shared_ptr<Listener>> snapshot;
    // The shared pointers keep a callable alive while it removes itself. A listener removed during
    // the loop still gets this datagram; one added gets the next.
    snapshot.reserve(m_listeners.size());
    for (const auto &[id, listener] : m_listeners)
        snapshot.push_back(listener);
    const QString sender = QString::fromStdString(host);
    for (const auto &listener : snapshot)
        (*listener)(data, sender, port, tag);
    return false; // keep the receive armed for the next datagram
}
