/*
 * Owns one UDP socket whose presence also means "running". start() binds and arms it,
 * udpSocketDidReceiveData passes each datagram to the callback, and stopping detaches the delegate
 * before closing.
 */
#include "Audio/VEAudioUdpServer.h"

#include "Platform/Dispatch.h"
#include "Platform/Log.h"

using namespace Platform;

VEAudioUdpServer::VEAudioUdpServer() = default;

VEAudioUdpServer::~VEAudioUdpServer()
{
    if (udpSocket) {
        // Detached first, so that closing cannot call back into an object being destroyed.
        udpSocket->setDelegate(nullptr);
        udpSocket->close();
    }
}

bool VEAudioUdpServer::start(uint16_t port, std::string *error, DispatchQueuePtr queue)
{
    // A running server keeps its port; the new port and queue are ignored.
    if (udpSocket)
        return true;
    auto sock = AsyncUdpSocket::create(this, queue ? std::move(queue) : DispatchQueue::main());
    if (!sock->bindToPort(port, error, "127.0.0.1"))
        return false;
    // Stored only after a successful bind, so a failed start can be retried, and before receiving
    // is armed, because the receive handler compares against this pointer.
    udpSocket = std::move(sock);
    udpSocket->receiveWithTimeout(-1, 0);
    return true;
}

void VEAudioUdpServer::stopAudioUdpServer()
{
    if (!udpSocket) {
        SysLog("VEAudioUdpServer is not running.");
        return;
    }
    udpSocket->setDelegate(nullptr);
    udpSocket->close();
    udpSocket.reset();
    SysLog("VEAudioUdpServer has been stopped and unbound.");
}

bool VEAudioUdpServer::udpSocketDidReceiveData(AsyncUdpSocket *sock, const QByteArray &data, const std::string &host,
                                               uint16_t port, long)
{
    if (sock == udpSocket.get() && onDataReceived)
        onDataReceived(data, host, port);
    return false; // keep the receive armed for the next datagram
}
