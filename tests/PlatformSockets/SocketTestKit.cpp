#include "SocketTestKit.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sockettest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds)
{
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

int msLeft(Clock::time_point deadline)
{
    // Truncates to whole milliseconds, so 0.9 ms left gives 0. The clamp matters because poll
    // takes a negative timeout as "wait forever".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// True means the next call on fd will not block, not that it will succeed: poll also returns above
// 0 for an error or hang-up. A deadline already passed still gets one poll with timeout 0, so data
// that is waiting is found.
bool pollFor(int fd, short events, Clock::time_point deadline)
{
    while (true) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        // After a signal the loop polls again with the time left, so interruptions do not stretch
        // the wait.
        if (errno != EINTR)
            return false;
    }
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

bool waitUntil(const std::function<bool()> &pred, double seconds)
{
    return testsupport::waitUntil(pred, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

TcpPeer::TcpPeer(int receiveBuffer, int backlog)
{
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(m_listen.valid(), "socket");
    const int one = 1;
    ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set on the listener before listen because accepted sockets inherit the size, and the window
    // is negotiated during the handshake, before accept returns.
    if (receiveBuffer > 0)
        ::setsockopt(m_listen.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in a = loopback(0);
    check(::bind(m_listen.get(), reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0, "bind");
    check(::listen(m_listen.get(), backlog) == 0, "listen");
    m_port = boundPort(m_listen.get());
}

bool TcpPeer::accept(double seconds)
{
    if (!pollFor(m_listen.get(), POLLIN, deadlineAfter(seconds)))
        return false;
    m_conn.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return m_conn.valid();
}

void TcpPeer::send(const QByteArray &bytes) { check(trySend(bytes), "peer send"); }

bool TcpPeer::trySend(const QByteArray &bytes)
{
    qsizetype off = 0;
    while (off < bytes.size()) {
        // send may take part of the bytes, so off marks where the next call resumes. Without
        // MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE and end the test
        // process.
        const ssize_t n =
            ::send(m_conn.get(), bytes.constData() + off, static_cast<size_t>(bytes.size() - off), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

QByteArray TcpPeer::readExactly(size_t n, double seconds)
{
    const auto deadline = deadlineAfter(seconds);
    QByteArray out;
    char buf[65536];
    while (static_cast<size_t>(out.size()) < n && pollFor(m_conn.get(), POLLIN, deadline)) {
        // Never asks for more than is missing, so later bytes stay in the kernel for the next
        // read. For n = 70000 with 65536 already read, want is 4464.
        const size_t want = std::min(sizeof buf, n - static_cast<size_t>(out.size()));
        const ssize_t r = ::recv(m_conn.get(), buf, want, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.append(buf, r);
    }
    return out;
}

QByteArray TcpPeer::readUntilClosed(double seconds, bool *closed)
{
    const auto deadline = deadlineAfter(seconds);
    QByteArray out;
    char buf[65536];
    *closed = false;
    while (pollFor(m_conn.get(), POLLIN, deadline)) {
        const ssize_t r = ::recv(m_conn.get(), buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // End of stream (0) and errors such as a reset both count as closed; running into the
        // deadline leaves *closed false.
        if (r <= 0) {
            *closed = true;
            break;
        }
        out.append(buf, r);
    }
    return out;
}

void TcpPeer::setNoDelay()
{
    const int one = 1;
    ::setsockopt(m_conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpPeer::closeWithReset()
{
    const linger l{1, 0};
    ::setsockopt(m_conn.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    m_conn.reset();
}

void TcpPeer::closeConnection() { m_conn.reset(); }

ClosedPort::ClosedPort()
{
    m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(m_fd.valid(), "socket");
    const sockaddr_in a = loopback(0);
    // Holding the bound descriptor keeps the port reserved while the object lives.
    check(::bind(m_fd.get(), reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0, "bind");
    m_port = boundPort(m_fd.get());
}

FullBacklogPeer::FullBacklogPeer() : m_peer(0, 0)
{
    // With a backlog of 0 the accept queue holds one connection; once the
    // filler's handshake has completed, the kernel drops further SYNs.
    m_filler.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    check(m_filler.valid(), "socket");
    const sockaddr_in a = loopback(m_peer.port());
    const int r = ::connect(m_filler.get(), reinterpret_cast<const sockaddr *>(&a), sizeof a);
    check(r == 0 || errno == EINPROGRESS, "filler connect");
    check(pollFor(m_filler.get(), POLLOUT, deadlineAfter(10)), "filler handshake");
    // The listener sees the queued connection once the final ACK is in.
    check(pollFor(m_peer.listenFd(), POLLIN, deadlineAfter(10)), "filler queued");
}

bool FullBacklogPeer::makeRoom()
{
    // Taking the filler off the queue frees its place. It is kept out of the peer's own
    // connection, so a later peer().accept() picks up the client under test.
    UniqueFd accepted(::accept4(m_peer.listenFd(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.valid();
}

} // namespace sockettest
