/*
 * Opens bound sockets, extracts peer addresses and wraps the socket calls that signals can
 * disturb. Sockets come back as plain descriptors that the caller owns and must close; they are
 * not yet listening or non-blocking. Failures are reported as -1, false or an empty result.
 */
#include "NetUtils.h"

#include "Platform/Posix/FdGuard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirrorrx {

// The port is read and written: 0 lets the system choose, and the number actually bound is stored
// back on success. bind_ipv4 has no effect together with use_ipv6.
int netutils_init_socket(uint16_t *port, bool use_ipv6, bool use_udp, const char *bind_ipv4)
{
    if (!port)
        return -1;
    const int family = use_ipv6 ? AF_INET6 : AF_INET;
    const int type = (use_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    Posix::FdGuard sock(socket(family, type, use_udp ? IPPROTO_UDP : IPPROTO_TCP));
    if (sock.get() < 0)
        return -1;

    if (use_ipv6) {
        // Keeps this socket off IPv4, so that an IPv4 socket can use the same port number.
        const int v6only = 1;
        if (setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) < 0)
            return -1;
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_any;
        sin6.sin6_port = htons(*port);
        if (bind(sock.get(), reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) < 0)
            return -1;
        socklen_t len = sizeof sin6;
        if (getsockname(sock.get(), reinterpret_cast<sockaddr *>(&sin6), &len) < 0)
            return -1;
        *port = ntohs(sin6.sin6_port);
        return sock.release();
    }

    // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT. A
    // failure is only printed.
    const int reuse = 1;
    if (setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0)
        std::printf("set resume address failed...\n");
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(*port);
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind_ipv4 && *bind_ipv4 && inet_pton(AF_INET, bind_ipv4, &sin.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so the reason is set by
        // hand.
        errno = EINVAL;
        return -1;
    }
    if (bind(sock.get(), reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
        const int err = errno;
        std::printf("------error------here------port:%d--------server_fd:%d-------\n", *port, sock.get());
        std::printf("bind error reason:%s\n", std::strerror(err));
        errno = err;
        return -1;
    }
    socklen_t len = sizeof sin;
    if (getsockname(sock.get(), reinterpret_cast<sockaddr *>(&sin), &len) < 0)
        return -1;
    *port = ntohs(sin.sin_port);
    return sock.release();
}

// The result points into addr rather than to a copy, so it is valid only as long as addr is.
const uint8_t *netutils_get_address(const sockaddr *addr, int *length)
{
    static constexpr uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    *length = 0;
    if (!addr)
        return nullptr;
    if (addr->sa_family == AF_INET) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(addr);
        *length = 4;
        return reinterpret_cast<const uint8_t *>(&sin->sin_addr.s_addr);
    }
    if (addr->sa_family == AF_INET6) {
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(addr);
        const auto *bytes = reinterpret_cast<const uint8_t *>(&sin6->sin6_addr.s6_addr);
        // An IPv4-mapped IPv6 address is cut to its last 4 bytes, so one peer yields the same
        // result in either form.
        if (std::memcmp(bytes, mapped_prefix, sizeof mapped_prefix) == 0) {
            *length = 4;
            return bytes + 12;
        }
        *length = 16;
        return bytes;
    }
    return nullptr;
}

void netutils_ipv4_text(const uint8_t *address, int length, char *out, int outlen)
{
    if (!out || outlen <= 0)
        return;
    out[0] = '\0';
    // The longest text has 15 characters, so 16 bytes hold every address; a smaller buffer gets a
    // cut text.
    if (address && length >= 4)
        std::snprintf(out, outlen, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

bool netutils_set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ssize_t netutils_recv(int fd, void *buf, size_t len, int flags)
{
    ssize_t n;
    do {
        n = recv(fd, buf, len, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t netutils_send(int fd, const void *buf, size_t len, int flags)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of SIGPIPE, which
        // ends the process by default. Fewer than len bytes may be taken, and the caller must send
        // the rest.
        n = send(fd, buf, len, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void netutils_close(int fd)
{
    // A negative descriptor stands for no socket and is ignored.
    if (fd >= 0)
        close(fd);
}

} // namespace mirrorrx
