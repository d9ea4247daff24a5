#pragma once
// Loopback peers written with plain POSIX sockets, and a waiting helper that
// keeps the Qt main loop running.

#include "Platform/SocketSupport.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sockettest {

using Platform::socketsupport::UniqueFd;

// Waits until pred holds or the deadline passes, running the main event loop
// meanwhile (delegates on the main queue are called from it). Call on the
// main thread. Returns pred's final value.
bool waitUntil(const std::function<bool()> &pred, double seconds = 10.0);

// A TCP server on 127.0.0.1 with one accepted connection, driven with
// blocking calls bounded by deadlines.
class TcpPeer {
public:
    // receiveBuffer > 0 shrinks the accepted connection's receive buffer (so
    // a peer that stops reading backs the sender up quickly). backlog is
    // passed to listen().
    explicit TcpPeer(int receiveBuffer = 0, int backlog = 16);

    uint16_t port() const { return m_port; }
    int listenFd() const { return m_listen.get(); }
    bool accept(double seconds = 10.0);
    bool connected() const { return m_conn.valid(); }

    void send(const QByteArray &bytes);
    // As send, but false once the connection has failed.
    bool trySend(const QByteArray &bytes);
    // Exactly n bytes, or fewer when the deadline passes or the stream ends.
    QByteArray readExactly(size_t n, double seconds = 10.0);
    // Everything until the client closes (or the deadline); sets *closed.
    QByteArray readUntilClosed(double seconds, bool *closed);
    void setNoDelay();
    // Closes the connection with a reset (SO_LINGER 0).
    void closeWithReset();
    // Closes the connection cleanly.
    void closeConnection();

private:
    UniqueFd m_listen;
    UniqueFd m_conn;
    uint16_t m_port = 0;
};

// A port on 127.0.0.1 that is bound but not listening: a connect is refused.
class ClosedPort {
public:
    ClosedPort();
    uint16_t port() const { return m_port; }

private:
    UniqueFd m_fd;
    uint16_t m_port = 0;
};

// A listener whose accept queue is full, so a further connect stays pending
// (its SYN is dropped) until accept() makes room.
class FullBacklogPeer {
public:
    FullBacklogPeer();
    uint16_t port() const { return m_peer.port(); }
    // Accepts the connection that filled the queue, making room for one.
    bool makeRoom();
    TcpPeer &peer() { return m_peer; }

private:
    TcpPeer m_peer;
    UniqueFd m_filler;
};

} // namespace sockettest
