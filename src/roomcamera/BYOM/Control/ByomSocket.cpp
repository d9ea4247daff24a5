/*
 * Connects, sends and receives on non-blocking TCP sockets, with each wait limited by a deadline
 * and cut short by a wake event. connectTcp and recvSome try the system call first and go to
 * waitFor only when it would block; sendAll leaves the waiting to Posix::writeAll and translates
 * its result. The wake event is polled but not read, so one stop ends the current wait and the
 * later ones too.
 */
#include "BYOM/Control/ByomSocket.h"

#include "Platform/Posix/WriteAll.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace byom {

std::int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WakeEvent::isSignalled() const
{
    // A time-out of 0 makes poll return at once, and the event is not consumed by the check.
    pollfd p{fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool WakeEvent::sleepFor(int milliseconds) const
{
    pollfd p{fd(), POLLIN, 0};
    // The deadline is fixed once, so an interrupted poll goes on with the time left and not with
    // the full span. A span of 0 or less does not sleep and only reports the event.
    const std::int64_t deadline = steadyMilliseconds() + milliseconds;
    for (;;) {
        const std::int64_t left = deadline - steadyMilliseconds();
        if (left <= 0)
            return isSignalled();
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return isSignalled();
    }
}

// With a supplied clock, a span of 50 ends when that clock has moved on by 50, however many real
// 20 ms slices this takes; if the clock stands still, only the signal ends it. Without one, the
// span has to fit an int.
bool WakeEvent::sleepFor(std::int64_t milliseconds, const Clock &clock) const
{
    if (!clock)
        return sleepFor(static_cast<int>(milliseconds));
    const std::int64_t start = clock();
    while (clock() - start < milliseconds)
        if (sleepFor(20))
            return true;
    return isSignalled();
}

namespace {

// Waits for `events` on fd until the deadline; Ok, Timeout, Stopped or Error.
IoResult waitFor(int fd, short events, std::int64_t deadline, const WakeEvent &wake)
{
    pollfd p[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    for (;;) {
        const std::int64_t left = deadline - steadyMilliseconds();
        if (left <= 0)
            return wake.isSignalled() ? IoResult::Stopped : IoResult::Timeout;
        const int r = ::poll(p, 2, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return IoResult::Error;
        }
        // Going round again lets the deadline check above choose between Stopped and Timeout.
        if (r == 0)
            continue;
        // The wake event is looked at first, so a stop wins when the socket is ready at the same
        // moment.
        if (p[1].revents)
            return IoResult::Stopped;
        // Errors and hang-ups are reported by the read or write that follows.
        return IoResult::Ok;
    }
}

} // namespace

Posix::FdGuard connectTcp(const std::string &ipv4, std::uint16_t port, int timeoutMs, const WakeEvent &wake,
                          std::string *error)
{
    // The error number comes in as an argument, so it is read from errno before the reset closes
    // the socket and can change it.
    auto fail = [&](Posix::FdGuard &fd, const char *what, int err) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(err);
        fd.reset();
        return Posix::FdGuard();
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    Posix::FdGuard fd;
    if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1)
        return fail(fd, "invalid address", EINVAL);
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(fd, "socket", errno);
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // After EINTR the connection attempt goes on in the background, so it is awaited like
        // EINPROGRESS and connect is not called again.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail(fd, "connect", errno);
        const IoResult r = waitFor(fd.get(), POLLOUT, steadyMilliseconds() + timeoutMs, wake);
        if (r == IoResult::Timeout)
            return fail(fd, "connect", ETIMEDOUT);
        if (r == IoResult::Stopped)
            return fail(fd, "connect", ECANCELED);
        if (r == IoResult::Error)
            return fail(fd, "poll", errno);
        // A socket also becomes writable when the attempt has failed. SO_ERROR holds the real
        // outcome, for example ECONNREFUSED, or 0 when connected.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0)
            return fail(fd, "getsockopt", errno);
        if (pending != 0)
            return fail(fd, "connect", pending);
    }
    return fd;
}

IoResult sendAll(int fd, const void *data, std::size_t length, int timeoutMs, const WakeEvent &wake)
{
    switch (Posix::writeAll(fd, data, length, std::chrono::milliseconds(timeoutMs), wake.fd())) {
    case 0: return IoResult::Ok;
    case ECANCELED: return IoResult::Stopped;
    case ETIMEDOUT:
        // A stop that came as the time ran out is still a stop.
        return wake.isSignalled() ? IoResult::Stopped : IoResult::Timeout;
    default: return IoResult::Error;
    }
}

IoResult recvSome(int fd, void *buffer, std::size_t capacity, int timeoutMs, const WakeEvent &wake,
                  std::size_t *received)
{
    if (fd < 0)
        return IoResult::Error;
    // One deadline covers all rounds, so repeated wakes without data cannot stretch the time-out.
    const std::int64_t deadline = steadyMilliseconds() + timeoutMs;
    for (;;) {
        // Reading comes before waiting: bytes that have already arrived are returned even with a
        // time-out of 0 or a signalled wake event.
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        if (n > 0) {
            *received = static_cast<std::size_t>(n);
            return IoResult::Ok;
        }
        // A result of 0 means that the peer closed only if bytes were asked for.
        if (n == 0)
            return capacity == 0 ? IoResult::Ok : IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoResult::Error;
        const IoResult r = waitFor(fd, POLLIN, deadline, wake);
        if (r != IoResult::Ok)
            return r;
    }
}

} // namespace byom
