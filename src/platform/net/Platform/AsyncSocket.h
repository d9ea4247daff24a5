#pragma once
// Asynchronous TCP socket with tagged reads and writes.
//
// Threads: every public call is safe from any thread and never blocks for
// long. The system calls run on the layer's own I/O queue; the delegate is
// called on the delegate queue only (the main queue unless another is given),
// one callback at a time, in the order the events happened.
//
// Reads and writes are queued and served in call order. A socket connects
// once; after it has closed, make a new one.

#include "Platform/Dispatch.h"
#include "Platform/SocketError.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class AsyncSocket;

class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;
    virtual void socketDidConnectToHost(AsyncSocket *sock, const std::string &host, uint16_t port) {}
    virtual void socketDidReadData(AsyncSocket *sock, const QByteArray &data, long tag) {}
    virtual void socketDidWriteData(AsyncSocket *sock, long tag) {}
    // Called once when a connection that was started ends, with the reason.
    virtual void socketDidDisconnect(AsyncSocket *sock, const SocketError &error) {}
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    // Bytes a peer may leave buffered beyond what the current read needs; a
    // delimiter read that finds no delimiter within it fails with code 3.
    static constexpr size_t kReadBufferLimit = 8 * 1024 * 1024;

    // delegateQueue null = the main queue. The delegate is not owned.
    static std::shared_ptr<AsyncSocket> create(AsyncSocketDelegate *delegate, DispatchQueuePtr delegateQueue = nullptr);
    // Closes the connection; no callback follows, whatever was pending.
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket &) = delete;
    AsyncSocket &operator=(const AsyncSocket &) = delete;

    // Once this returns on the delegate queue, the old delegate gets no further
    // callback. Called on another thread, a callback already running on the
    // delegate queue may still finish with the old one.
    void setDelegate(AsyncSocketDelegate *delegate);
    AsyncSocketDelegate *delegate() const;
    DispatchQueuePtr delegateQueue() const;

    // Starts connecting to a numeric IPv4/IPv6 address; timeoutSeconds < 0:
    // none. False (with a reason) when the connect cannot be started: a bad
    // address, or the socket has connected before. A connect that fails later
    // ends in socketDidDisconnect (2 time-out, 61 refused, ...).
    bool connectToHost(const std::string &host, uint16_t port, double timeoutSeconds, std::string *error = nullptr);

    // Reads; timeout in seconds, < 0: none. Ignored unless connecting or
    // connected, and after a disconnectAfter... call.
    void readDataToLength(size_t length, double timeout, long tag);
    // Up to and including the delimiter. maxLength > 0: fail with code 3 when
    // the delimiter does not end within that many bytes.
    void readDataToData(const QByteArray &delimiter, double timeout, long tag, size_t maxLength = 0);
    // Whatever bytes have arrived (at least one).
    void readData(double timeout, long tag);

    // Accepted while connecting or connected; written in call order. Dropped
    // (without a callback) when the socket is not connecting or connected.
    void writeData(const QByteArray &data, double timeout, long tag);
    // Whether every completed write is reported (socketDidWriteData); on at
    // first. A delegate that has no use for the reports turns them off: each
    // is a block on its queue, sixty a second and more for a cast's pictures.
    void setReportsWrites(bool on);

    // Closes at once; pending reads and writes are dropped; the delegate gets
    // code 0 with closedByPeer false.
    void disconnect();
    // Closes after the writes queued so far; no new reads or writes are taken.
    void disconnectAfterWriting();
    // Closes after the reads and writes queued so far.
    void disconnectAfterReadingAndWriting();

    bool isConnected() const;
    // True before the connect starts and after the connection has closed.
    bool isDisconnected() const;

    // Writes waiting in the write queue behind the one being written (before
    // the connection is made, every queued write). Exact at each moment: it
    // changes when a write is queued, when the next write starts and when the
    // queue is dropped. Lock-free; safe from any thread.
    int queneCount() const;

    // Addresses of the connection; empty/0 before it is made.
    std::string connectedHost() const;
    uint16_t connectedPort() const;
    std::string localHost() const;
    uint16_t localPort() const;

    // Sets TCP_NODELAY on the connection (small writes leave at once). False
    // with the reason when there is no open connection or the option fails.
    bool setNoDelay(bool on, std::string *error = nullptr);

    // A word for the owner's own use (the socket never reads it). Atomic.
    void setUserData(long value) { m_userData.store(value); }
    long userData() const { return m_userData.load(); }

private:
    class Impl;
    AsyncSocket() = default;

    std::shared_ptr<Impl> m_impl;
    std::atomic<long> m_userData{0};
};

} // namespace Platform
