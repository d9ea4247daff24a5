#pragma once
// A TCP port of a fake room receiver on 127.0.0.1 (master control 57395,
// direct cast 51060, reverse control 52020): accepts every connection, collects what
// the client writes, and sends to the latest connection. Its own thread does
// the accepting and reading.

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class RoomLinePort {
public:
    RoomLinePort();
    ~RoomLinePort();

    std::uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // Everything received on every connection, in arrival order.
    QByteArray received() const;
    // Received JSON lines, parsed (lines that are not JSON objects skipped).
    QList<QJsonObject> jsonLines() const;
    // The number of received JSON lines whose first key is the name.
    int count(const char *firstKey) const;
    // Sends on the latest connection.
    void send(const QByteArray &bytes);
    // Closes the connections made so far; new ones are still accepted.
    void closeConnections();
    // Stops accepting and closes every connection (the receiver is gone).
    void shutdown();

private:
    void run();

    Posix::FdGuard m_listen;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<int> m_fds;
    QByteArray m_received;
    Posix::EventFd m_wake; // signalled once at the shutdown, never drained
    std::thread m_thread;
};

} // namespace testsupport
