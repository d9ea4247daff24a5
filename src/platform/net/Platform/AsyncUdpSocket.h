#pragma once
// Asynchronous IPv4 UDP socket with tagged sends and receives.
//
// Threads: every public call is safe from any thread. The system calls of
// sends and receives run on the layer's I/O queue; the delegate is called on
// the delegate queue only (the main queue unless another is given).

#include "Platform/Dispatch.h"
#include "Platform/SocketError.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class AsyncUdpSocket;

class AsyncUdpSocketDelegate {
public:
    virtual ~AsyncUdpSocketDelegate() = default;
    // Return true when the datagram is consumed (the receive ends); false keeps
    // the same receive armed for the next datagram.
    virtual bool udpSocketDidReceiveData(AsyncUdpSocket *sock, const QByteArray &data, const std::string &host,
                                         uint16_t port, long tag)
    {
        return true;
    }
    // The receive's time-out ran out (code 4).
    virtual void udpSocketDidNotReceiveData(AsyncUdpSocket *sock, long tag, const SocketError &error) {}
    virtual void udpSocketDidSendData(AsyncUdpSocket *sock, long tag) {}
    // The send failed (the system's error) or timed out (code 5).
    virtual void udpSocketDidNotSendData(AsyncUdpSocket *sock, long tag, const SocketError &error) {}
    // After close(); not after the owner released the socket.
    virtual void udpSocketDidClose(AsyncUdpSocket *sock, const SocketError &error) {}
};

class AsyncUdpSocket : public std::enable_shared_from_this<AsyncUdpSocket> {
public:
    // The largest datagram taken by sendData and received whole.
    static constexpr int kMaxDatagram = 65507;

    // delegateQueue null = the main queue. The delegate is not owned.
    static std::shared_ptr<AsyncUdpSocket> create(AsyncUdpSocketDelegate *delegate,
                                                  DispatchQueuePtr delegateQueue = nullptr);
    // Closes the socket; no callback follows.
    ~AsyncUdpSocket();
    AsyncUdpSocket(const AsyncUdpSocket &) = delete;
    AsyncUdpSocket &operator=(const AsyncUdpSocket &) = delete;

    // Binds to the port on the numeric IPv4 address (empty: all addresses),
    // setting SO_REUSEADDR and SO_REUSEPORT first. Once per socket, before any
    // send; false with a reason otherwise.
    bool bindToPort(uint16_t port, std::string *error = nullptr, const std::string &address = {});
    bool enableBroadcast(bool on, std::string *error = nullptr);

    // Queues one datagram to a numeric IPv4 host; timeout < 0: none. False
    // when it cannot be queued: the socket is closed, the host is not an
    // address, the datagram is empty or larger than kMaxDatagram. The outcome
    // of a queued send comes through udpSocketDidSendData/DidNotSendData.
    bool sendData(const QByteArray &data, const std::string &host, uint16_t port, double timeout, long tag);

    // Arms one receive; timeout < 0: none. It stays armed while the delegate
    // reports datagrams as not consumed. Receives are served in call order.
    void receiveWithTimeout(double timeout, long tag);

    // Closes the socket; pending sends and receives are dropped; the delegate
    // gets udpSocketDidClose.
    void close();
    bool isClosed() const;

    // The bound port (0 before the socket has one).
    uint16_t localPort() const;

    // Once this returns on the delegate queue, the old delegate gets no
    // further callback.
    void setDelegate(AsyncUdpSocketDelegate *delegate);
    AsyncUdpSocketDelegate *delegate() const;

private:
    class Impl;
    AsyncUdpSocket() = default;

    std::shared_ptr<Impl> m_impl;
};

} // namespace Platform
