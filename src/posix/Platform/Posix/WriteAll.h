#pragma once
// writeAll: sends a whole buffer on a socket within a time-out.
//
// - Partial writes are continued from where they stopped (never restarted).
// - EINTR is retried; EAGAIN waits in poll(2) for the socket to take more.
// - Sends use MSG_NOSIGNAL | MSG_DONTWAIT: a closed peer gives EPIPE instead of
//   killing the process with SIGPIPE, and a blocking socket cannot hold the
//   caller past the time-out.
// - A descriptor that is not a socket (a file, a pipe) is written with
//   write(2) instead; for a pipe the time-out holds only when the pipe is
//   non-blocking, and a pipe whose reader is gone raises SIGPIPE.
//
// Thread rule: any thread; one writer per descriptor at a time (concurrent
// writers would interleave their bytes).

#include <chrono>
#include <cstddef>

namespace Posix {

// Returns 0 when every byte was handed to the kernel; ETIMEDOUT when `timeout`
// (for the whole buffer, on the monotonic clock) ran out first; otherwise the
// errno of the failed call (EPIPE, ECONNRESET, EBADF...). What was written
// before a failure is not taken back. An empty buffer succeeds at once.
// `stopFd` (an EventFd's fd(), or -1): once it is readable, a wait for the
// socket ends at once with ECANCELED, so a stop need not wait out the time-out.
int writeAll(int fd, const void *data, std::size_t size, std::chrono::milliseconds timeout, int stopFd = -1);

} // namespace Posix
