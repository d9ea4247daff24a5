#pragma once
// EventFd: a self-wake for poll(2). A thread blocked in poll() on fd() wakes as
// soon as another thread calls signal(), instead of at its time-out; the
// woken thread calls drain() before it polls again.
//
// Thread rule: signal() from any thread; drain() from the polling thread.

#include "Platform/Posix/FdGuard.h"

namespace Posix {

class EventFd {
public:
    EventFd(); // non-blocking, close-on-exec; check valid()
    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    void signal();
    void drain();

private:
    FdGuard m_fd;
};

} // namespace Posix
