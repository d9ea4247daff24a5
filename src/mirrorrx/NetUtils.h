// Socket helpers shared by the RTSP server, the audio sessions and the mirror-stream server.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct sockaddr;

namespace mirrorrx {

// Makes a TCP or UDP socket and binds it. `port` is in-out: 0 takes any free port, and the bound
// port is written back. For IPv4, `bind_ipv4` is the dotted address to bind (null or "" for any).
// Returns the socket (close-on-exec) or -1 with errno kept.
int netutils_init_socket(uint16_t *port, bool use_ipv6, bool use_udp, const char *bind_ipv4 = nullptr);

// The address bytes inside a socket address: 4 for IPv4, the last 4 of an IPv4-mapped IPv6
// address, else 16 for IPv6; null with length 0 for other families.
const uint8_t *netutils_get_address(const struct sockaddr *addr, int *length);

// Dotted text "%d.%d.%d.%d" of the first four address bytes into `out` (at least 16 bytes);
// empty when fewer than four bytes are given.
void netutils_ipv4_text(const uint8_t *address, int length, char *out, int outlen);

bool netutils_set_nonblocking(int fd);

// recv/send that retry EINTR; send never raises SIGPIPE.
ssize_t netutils_recv(int fd, void *buf, size_t len, int flags);
ssize_t netutils_send(int fd, const void *buf, size_t len, int flags);

// Closes a socket, retrying nothing (close is not restartable on Linux) and ignoring -1.
void netutils_close(int fd);

} // namespace mirrorrx
