#pragma once
// Plain socket helpers of the room-camera control engines, over POSIX
// sockets and poll(). Every wait is bounded and also ends at once when the
// engine's wake event is signalled (a stop), so a stop never waits for a
// network time-out. Writes never raise SIGPIPE.
//
// Thread rule: a socket is used by one engine thread; the wake event may be
// signalled from any thread.

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace byom {

// The engines' monotonic clock in milliseconds (64 bits; never steps back).
std::int64_t steadyMilliseconds();
using Clock = std::function<std::int64_t()>;

// An eventfd that a stop signals; once signalled it stays signalled (it is
// never drained).
class WakeEvent {
public:
    void signal() { m_event.signal(); }
    bool isSignalled() const;
    int fd() const { return m_event.fd(); }
    // Sleeps for the span or until signalled; true when signalled.
    bool sleepFor(int milliseconds) const;
    // The same on the given clock (the steady clock when empty); a clock of
    // the caller's (tests) is read again every 20 ms of real time.
    bool sleepFor(std::int64_t milliseconds, const Clock &clock) const;

private:
    Posix::EventFd m_event;
};

enum class IoResult {
    Ok,      // the wait ended with the descriptor ready / all bytes written
    Timeout, // nothing within the time-out
    Closed,  // the peer closed the connection (a read of 0 bytes)
    Error,   // a system error (reset, refused, ...)
    Stopped, // the wake event was signalled
};

// A TCP connection to a dotted IPv4 address, made within the time-out;
// non-blocking, TCP_NODELAY and SO_KEEPALIVE set. None on failure, with the
// reason in *error.
Posix::FdGuard connectTcp(const std::string &ipv4, std::uint16_t port, int timeoutMs, const WakeEvent &wake,
                          std::string *error);

// Writes every byte within the time-out (Posix::writeAll, ended by the wake event).
IoResult sendAll(int fd, const void *data, std::size_t length, int timeoutMs, const WakeEvent &wake);

// Waits up to the time-out for bytes and reads what is there, at most
// `capacity` bytes; *received is set on Ok.
IoResult recvSome(int fd, void *buffer, std::size_t capacity, int timeoutMs, const WakeEvent &wake,
                  std::size_t *received);

} // namespace byom
