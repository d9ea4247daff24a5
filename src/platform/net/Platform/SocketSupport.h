#pragma once
// Pieces shared by AsyncSocket and AsyncUdpSocket: the I/O queue, owned file
// descriptors and numeric socket addresses.

#include "Platform/Dispatch.h"
#include "Platform/Posix/FdGuard.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace Platform::socketsupport {

// The one serial queue on which every socket of the layer does its system
// calls. Made on first use; stopped when the QCoreApplication goes away.
DispatchQueuePtr ioQueue();

// Drops a reference to a delegate queue so that, when it is the last one, the
// queue ends on its own thread (no thread waits to join it).
void releaseQueue(DispatchQueuePtr queue);

// Seconds as a time-out to arm: false for "none" (negative) and for spans too
// long for a timer, which never run out in practice either.
bool usableTimeout(double seconds);

// An owned file descriptor (the shared guard type).
using UniqueFd = Posix::FdGuard;

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
};

// Parses a numeric IPv4 or IPv6 address (no name lookup: it would block the
// I/O queue). With allowIpv6 false only IPv4 is accepted.
bool parseAddress(const std::string &host, uint16_t port, SocketAddress &out, bool allowIpv6 = true);
// The numeric host text and the port of an address.
std::string hostOf(const sockaddr *sa);
uint16_t portOf(const sockaddr *sa);

} // namespace Platform::socketsupport
