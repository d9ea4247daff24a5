#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace testsupport {

Posix::FdGuard bindLoopback(std::uint16_t &port, int socketFlags)
{
    Posix::FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0));
    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname()
    // then overwrites the address with the port chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return {};
    port = ntohs(a.sin_port);
    return fd;
}

Posix::FdGuard listenOnLoopback(std::uint16_t &port, int backlog, int socketFlags)
{
    Posix::FdGuard fd = bindLoopback(port, socketFlags);
    if (fd.valid() && ::listen(fd.get(), backlog) != 0)
        return {};
    return fd;
}

} // namespace testsupport
