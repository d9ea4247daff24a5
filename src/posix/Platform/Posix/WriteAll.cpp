#include "Platform/Posix/WriteAll.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Posix {

namespace {

using Clock = std::chrono::steady_clock;

// One send of what is left; false for "not a socket" so the caller switches to write().
ssize_t sendSome(int fd, const char *data, std::size_t size, bool &isSocket)
{
    if (isSocket) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0 || errno != ENOTSOCK)
            return n;
        isSocket = false;
    }
    return ::write(fd, data, size);
}

} // namespace

int writeAll(int fd, const void *data, std::size_t size, std::chrono::milliseconds timeout, int stopFd)
{
    const auto deadline = Clock::now() + timeout;
    const char *p = static_cast<const char *>(data);
    bool isSocket = true;
    while (size > 0) {
        const ssize_t n = sendSome(fd, p, size, isSocket);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n == 0 ? EIO : errno;
        // The socket's buffer is full: wait until it drains or the time is up.
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return ETIMEDOUT;
            pollfd pfd[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            const int ready = ::poll(pfd, stopFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return errno;
            if (ready == 0)
                return ETIMEDOUT;
            if (pfd[1].revents)
                return ECANCELED;
            if (pfd[0].revents & POLLNVAL)
                return EBADF;
            break; // writable, or an error/hang-up that the next send reports
        }
    }
    return 0;
}

} // namespace Posix
