#pragma once
// PollServer: the accept-and-serve loop of a small TCP server on one thread,
// over poll(2), with a stop that wakes it at once (an eventfd).
//
// The owner binds and listens (the listening socket stays the owner's), keeps
// its connections, and answers the loop through a PollServerHandler:
//   - wantsAccept(): whether to take new connections in this pass (a free slot);
//   - accepted(): a new connection, now the handler's;
//   - watch(): the connections to poll, each with its events and a token;
//   - ready(): a watched connection has events;
//   - afterPass(): after every pass (connection time-outs).
// Accept errors (D4): running out of descriptors or memory pauses accepting
// for `acceptBackoff` instead of spinning; errors that mean the listening
// socket itself is broken end the loop; every other error is transient and
// the loop goes on. Each is reported to acceptFailed() first.
//
// Typical use:
//     Posix::PollServer loop;                         // check loop.valid()
//     std::thread t([&] { loop.run(listenFd, handler); });
//     ...
//     loop.requestStop();  t.join();  loop.clearStop();   // clearStop before a restart
//
// Thread rule: run() and every handler call on the server's own thread;
// requestStop() and stopRequested() from any thread.

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

namespace Posix {

struct PollWatch {
    int fd = -1;
    short events = 0;      // POLLIN, POLLOUT...
    std::size_t token = 0; // the handler's own index, handed back in ready()
};

enum class AcceptError {
    transient, // logged; the loop goes on (the peer left before it was taken, a signal...)
    exhausted, // EMFILE, ENFILE, ENOBUFS, ENOMEM: accepting pauses for a while
    fatal,     // EBADF, EINVAL, ENOTSOCK, EFAULT: the loop ends
};

class PollServerHandler {
public:
    virtual ~PollServerHandler() = default;
    virtual bool wantsAccept() { return true; }
    // `remote` holds the peer's address (`remoteLength` bytes of it).
    virtual void accepted(FdGuard connection, const sockaddr_storage &remote, socklen_t remoteLength) = 0;
    // `error` is the errno of accept4(2).
    virtual void acceptFailed(int error, AcceptError kind) {}
    // Appends the connections to poll in this pass; may shorten `timeout`
    // (a connection's own deadline), never below zero.
    virtual void watch(std::vector<PollWatch> &watches, std::chrono::milliseconds &timeout) = 0;
    // `watch` as it was appended, `revents` non-zero. A connection that an
    // earlier call of this pass closed may still be reported: check the token.
    virtual void ready(const PollWatch &watch, short revents) = 0;
    virtual void afterPass() {}
};

class PollServer {
public:
    enum class Exit {
        stopped,      // requestStop()
        acceptFailed, // a fatal accept error
        pollFailed,   // poll(2) itself failed (errno kept)
    };

    struct Options {
        // Longest sleep of a pass when nothing happens.
        std::chrono::milliseconds pollTimeout{1005};
        // How long accepting pauses after running out of descriptors or memory.
        std::chrono::milliseconds acceptBackoff{100};
        // Flags for accept4(2); SOCK_CLOEXEC is always added.
        int acceptFlags = 0;
    };

    PollServer();
    explicit PollServer(Options options);
    bool valid() const { return m_wake.valid(); }

    // Serves until requestStop() or a failure. `listenFd` < 0: no accepting,
    // connections only.
    Exit run(int listenFd, PollServerHandler &handler);
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }
    // Lets run() serve again after a stop.
    void clearStop();

private:
    static AcceptError classify(int error);
    // False when accepting must pause; sets `fatal` for a broken listening socket.
    bool acceptOne(int listenFd, PollServerHandler &handler, bool &fatal);

    Options m_options;
    EventFd m_wake;
    std::atomic<bool> m_stop{false};
};

} // namespace Posix
