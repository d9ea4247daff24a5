#include "Platform/Posix/FdGuard.h"

#include <cerrno>
#include <unistd.h>

namespace Posix {

void FdGuard::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd) {
        const int saved = errno;
        ::close(m_fd); // not restartable on Linux: the descriptor is gone even on EINTR
        errno = saved;
    }
    m_fd = fd;
}

bool FdGuard::close()
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(release());
    return rc == 0;
}

} // namespace Posix
