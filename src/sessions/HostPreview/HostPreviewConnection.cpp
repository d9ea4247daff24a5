/*
 * Holds one TCP connection together with the serial queue its callbacks run on. initSocket() makes
 * both anew unless the host is already connected, write() pairs each write with a read, and
 * dropSocket() takes both down. While there is no socket, write() and closeAfterWrites() return
 * without effect.
 */
#include "HostPreview/HostPreviewConnection.h"

#include "Platform/Log.h"

using namespace Platform;

HostPreviewConnection::HostPreviewConnection(QString host, uint16_t port, std::shared_ptr<std::atomic<bool>> annotation,
                                             bool logCheck)
    : m_host(std::move(host)), m_port(port), m_annotation(std::move(annotation)), m_logCheck(logCheck)
{
}

HostPreviewConnection::~HostPreviewConnection() { dropSocket(); }

void HostPreviewConnection::dropSocket()
{
    // The order matters: the delegate is detached first, then the queue is joined, and only then
    // are the pointers released, so a running callback does not lose its object.
    if (m_socket)
        m_socket->setDelegate(nullptr);
    // Joins the queue's thread: a callback that was running has ended after this.
    if (m_queue)
        m_queue->shutdown();
    m_socket.reset();
    m_queue.reset();
}

bool HostPreviewConnection::isSocketConnected(const QString &ip) const
{
    const QString connected = m_socket ? QString::fromStdString(m_socket->connectedHost()) : QString();
    if (m_logCheck)
        SysLog("ip = {},connectedIp = {}", ip, connected);
    // The pointer is tested again because a missing socket gives an empty string above, which
    // would equal an empty ip.
    return m_socket && connected == ip && m_socket->isConnected();
}

void HostPreviewConnection::initSocket()
{
    if (isSocketConnected(m_host))
        return;
    dropSocket();
    m_queue = DispatchQueue::makeSerial("com.vemora.tamblevue.hostpreviewwindow");
    m_socket = AsyncSocket::create(this, m_queue);
    std::string error;
    // Only a connect that fails at once is handled here; it leaves m_socket null, so a later
    // initSocket() starts afresh.
    if (!m_socket->connectToHost(m_host.toStdString(), m_port, -1, &error)) {
        SysLog("zuno, host preview cant connect to server,{}", m_host);
        dropSocket();
        return;
    }
    m_socket->readData(-1, 110);
}

void HostPreviewConnection::write(const QByteArray &bytes, long tag)
{
    if (!m_socket)
        return;
    m_socket->writeData(bytes, -1, tag);
    m_socket->readData(-1, tag);
}

void HostPreviewConnection::closeAfterWrites(double boundSeconds)
{
    if (!m_socket)
        return;
    m_socket->disconnectAfterWriting();
    // A receiver that stops reading cannot hold the connection beyond the
    // bound. Only the socket is kept for that: this object and its queue end
    // with the window.
    std::shared_ptr<AsyncSocket> socket = m_socket;
    // The block does not check whether the socket has ended already: with writes done after 0.2 s
    // and a bound of 1.0, disconnect() is still called at 1.0 s.
    dispatch_after(boundSeconds, DispatchQueue::main(), [socket] { socket->disconnect(); });
}

void HostPreviewConnection::socketDidConnectToHost(AsyncSocket *sock, const std::string &, uint16_t)
{
    std::string error;
    if (!sock->setNoDelay(true, &error))
        LogWarn("host preview socket: TCP_NODELAY not set: {}", error);
}

void HostPreviewConnection::socketDidWriteData(AsyncSocket *, long tag)
{
    // Runs on the connection's queue while the flag is shared with its other holders, hence the
    // atomic. Nothing here sets it back to false.
    if (tag == 111)
        m_annotation->store(true);
}

void HostPreviewConnection::socketDidDisconnect(AsyncSocket *, const SocketError &)
{
    LogInfo("host preview socket did disconnect with {}", m_host);
}
