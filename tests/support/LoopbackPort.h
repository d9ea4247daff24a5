#pragma once
// TCP sockets of the test fakes on 127.0.0.1 at a free port, Qt-free (the
// room-camera engine tests link no Qt). The port is read back after the bind.

#include "Platform/Posix/FdGuard.h"

#include <cstdint>

namespace testsupport {

// Bound, not listening: the port stays taken and refuses connects. None on failure.
Posix::FdGuard bindLoopback(std::uint16_t &port, int socketFlags = 0);
// Bound and listening with that accept queue. None on failure.
Posix::FdGuard listenOnLoopback(std::uint16_t &port, int backlog = 16, int socketFlags = 0);

} // namespace testsupport
