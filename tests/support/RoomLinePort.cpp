/*
 * A background thread polls the listening socket, a wake event and the open connections, and
 * appends what arrives to one buffer that the query methods copy and split into lines. The mutex
 * guards that buffer and the descriptor list, which the calling threads share with the reader.
 * Descriptors are closed by the reader, or by shutdown once the reader has been joined.
 */
#include "RoomLinePort.h"

#include "LoopbackPort.h"
#include "Platform/Posix/WriteAll.h"

#include <QJsonDocument>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

RoomLinePort::RoomLinePort()
{
    m_listen = listenOnLoopback(m_port);
    m_thread = std::thread([this] { run(); });
}

RoomLinePort::~RoomLinePort() { shutdown(); }

void RoomLinePort::shutdown()
{
    // The destructor calls this again after an explicit shutdown; the exchange lets just the first
    // call go on to join the thread.
    if (m_stop.exchange(true))
        return;
    m_wake.signal();
    // Joined before the mutex is taken, because run() locks it too and could otherwise never
    // finish.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    m_listen.reset();
}

void RoomLinePort::closeConnections()
{
    // The reading thread sees the end of each stream and closes the socket.
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds)
        ::shutdown(fd, SHUT_RDWR);
}

void RoomLinePort::run()
{
    while (!m_stop.load()) {
        // Entries 0 and 1 are fixed, so connections start at index 2. The list is rebuilt on each
        // pass, which lets poll wait without the lock; a connection accepted in this pass is first
        // read in the next.
        std::vector<pollfd> fds{{m_listen.get(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_fds)
                fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard lock(m_mutex);
                m_fds.push_back(c);
                ++m_connections;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            std::lock_guard lock(m_mutex);
            if (n > 0) {
                m_received.append(buf, n);
            } else {
                // Removed and closed under one lock, so send() and closeConnections() cannot pick
                // up a descriptor number that has been closed and reused.
                std::erase(m_fds, fds[i].fd);
                ::close(fds[i].fd);
            }
        }
    }
}

QByteArray RoomLinePort::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QList<QJsonObject> RoomLinePort::jsonLines() const
{
    QList<QJsonObject> out;
    for (const QByteArray &line : received().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out.push_back(doc.object());
    }
    return out;
}

int RoomLinePort::count(const char *firstKey) const
{
    int n = 0;
    for (const QByteArray &line : received().split('\n')) {
        // The first key as written: the text between the first two quotes.
        const qsizetype a = line.indexOf('"');
        const qsizetype b = a >= 0 ? line.indexOf('"', a + 1) : -1;
        // Compares the raw text because QJsonObject sorts its keys and loses the written order.
        // For {"type":1} the quotes are at 1 and 6, so the 4 characters from index 2 give type.
        if (b > a && line.mid(a + 1, b - a - 1) == firstKey && QJsonDocument::fromJson(line).isObject())
            ++n;
    }
    return n;
}

void RoomLinePort::send(const QByteArray &bytes)
{
    // Held through the write so that run() cannot close the descriptor meanwhile; the reader waits
    // for it too.
    std::lock_guard lock(m_mutex);
    if (m_fds.empty())
        return;
    Posix::writeAll(m_fds.back(), bytes.constData(), std::size_t(bytes.size()), std::chrono::seconds(5));
}

} // namespace testsupport
