#include "Platform/Posix/EventFd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Posix {

EventFd::EventFd() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void EventFd::signal()
{
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd.get(), &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void EventFd::drain()
{
    // One read takes the whole count and sets it back to zero.
    std::uint64_t value;
    ssize_t n;
    do {
        n = ::read(m_fd.get(), &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

} // namespace Posix
