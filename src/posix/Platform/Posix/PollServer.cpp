/*
 * Serves connections from one poll(2) loop whose descriptor list holds the wake-up eventfd first,
 * then the listening socket if this pass accepts, then the handler's watches. The list is rebuilt
 * on each pass, so what the handler changes while serving one pass shapes the next. A stop from
 * another thread sets a flag and signals the eventfd, and the loop reads the flag both before and
 * after it sleeps.
 */
#include "Platform/Posix/PollServer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace Posix {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

PollServer::PollServer() : PollServer(Options{}) {}

PollServer::PollServer(Options options) : m_options(options) {}

void PollServer::requestStop()
{
    // Flag first: signalled earlier, the loop could drain the wake-up, still read false and sleep
    // again.
    m_stop.store(true);
    m_wake.signal();
}

// A wake-up left undrained by the last stop only makes the next run's first poll return at once.
void PollServer::clearStop() { m_stop.store(false); }

AcceptError PollServer::classify(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return AcceptError::exhausted;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT: return AcceptError::fatal;
    default: return AcceptError::transient;
    }
}

bool PollServer::acceptOne(int listenFd, PollServerHandler &handler, bool &fatal)
{
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    FdGuard fd(::accept4(listenFd, reinterpret_cast<sockaddr *>(&remote), &remoteLength,
                         m_options.acceptFlags | SOCK_CLOEXEC));
    if (!fd.valid()) {
        // Copied before the handler runs, since its calls may change errno.
        const int error = errno;
        const AcceptError kind = classify(error);
        handler.acceptFailed(error, kind);
        fatal = kind == AcceptError::fatal;
        // True for a fatal error as well, so the caller must check `fatal` separately.
        return kind != AcceptError::exhausted;
    }
    handler.accepted(std::move(fd), remote, remoteLength);
    return true;
}

PollServer::Exit PollServer::run(int listenFd, PollServerHandler &handler)
{
    std::vector<pollfd> fds;
    std::vector<PollWatch> watches;
    Clock::time_point acceptPausedUntil{};

    while (!m_stop.load()) {
        const auto now = Clock::now();
        fds.clear();
        watches.clear();
        fds.push_back({m_wake.fd(), POLLIN, 0});
        const bool wantsAccept = listenFd >= 0 && handler.wantsAccept();
        const bool accepting = wantsAccept && now >= acceptPausedUntil;
        if (accepting)
            fds.push_back({listenFd, POLLIN, 0});
        auto timeout = m_options.pollTimeout;
        // Rounded up: with 69.6 ms of the pause left it sleeps 70 ms, not 69 and then a spin at
        // zero.
        if (wantsAccept && !accepting)
            timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now));
        handler.watch(watches, timeout);
        for (const PollWatch &w : watches)
            fds.push_back({w.fd, w.events, 0});

        // Clamped because poll takes a negative time-out as no limit.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(timeout.count(), 0)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Exit::pollFailed;
        }
        if (fds[0].revents & POLLIN)
            m_wake.drain();
        if (m_stop.load())
            break;

        std::size_t first = 1;
        if (accepting) {
            first = 2;
            if (fds[1].revents & POLLIN) {
                bool fatal = false;
                if (!acceptOne(listenFd, handler, fatal))
                    acceptPausedUntil = Clock::now() + m_options.acceptBackoff;
                if (fatal)
                    return Exit::acceptFailed;
            }
        }
        // Watches start after the fixed slots: when accepting, fds[2] belongs to watches[0],
        // otherwise fds[1] does.
        for (std::size_t k = first; k < fds.size(); ++k) {
            if (fds[k].revents != 0)
                handler.ready(watches[k - first], fds[k].revents);
        }
        handler.afterPass();
    }
    return Exit::stopped;
}

} // namespace Posix
