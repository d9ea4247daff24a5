/*
 * Fills the accept queue of a loopback listener with three connections of its own and keeps them
 * open until destruction. The constructor returns only after waiting up to a second for each
 * filler, so a test's connect comes after them.
 */
#include "SilentPort.h"

#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

SilentPort::SilentPort()
{
    // Ownership passes from the guard to this object, whose destructor closes the descriptor.
    // Non-blocking mode lets acceptAll() end with an error on an empty queue instead of hanging.
    m_listen = listenOnLoopback(m_port, 0, SOCK_NONBLOCK).release();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_port);
    // Fill the queue; further handshakes are dropped.
    for (int &fd : m_fill) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    for (int fd : m_fill) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000); // the handshake of each filler is done (or dropped)
    }
}

SilentPort::~SilentPort()
{
    for (int fd : m_fill)
        if (fd >= 0)
            ::close(fd);
    if (m_listen >= 0)
        ::close(m_listen);
}

int SilentPort::acceptAll()
{
    int n = 0;
    for (;;) {
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            break; // nothing queued
        ::close(c);
        ++n;
    }
    return n;
}

} // namespace testsupport
