#include "FakeRoomPeer.h"

#include "LoopbackPort.h"
#include "Platform/Posix/WriteAll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

FakeRoomPeer::FakeRoomPeer(Framing framing, Script script) : m_framing(framing), m_script(std::move(script))
{
    m_listen = testsupport::listenOnLoopback(m_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeRoomPeer::~FakeRoomPeer()
{
    m_quit = true;
    m_wake.signal();
    m_acceptor.join();
    for (auto &t : m_servers)
        t.join();
}

void FakeRoomPeer::acceptLoop()
{
    for (;;) {
        pollfd p[2] = {{m_listen.get(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0)
            continue;
        if (p[1].revents)
            return;
        const int fd = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int connection = m_accepted++;
        ++m_open;
        std::lock_guard lock(m_lock);
        m_servers.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

namespace {
// The length of the first whole request in the buffer, 0 when incomplete.
std::size_t rtspRequestLength(const std::string &buffer)
{
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    const int body = headerValue(buffer.substr(0, end + 2), "Content-Length");
    const std::size_t total = end + 4 + static_cast<std::size_t>(body < 0 ? 0 : body);
    return buffer.size() >= total ? total : 0;
}
} // namespace

void FakeRoomPeer::serve(int fd, int connection)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0)
            continue;
        if (p[1].revents)
            break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
            std::size_t length = m_framing == Framing::Rtsp ? rtspRequestLength(buffer) : buffer.size();
            if (length == 0)
                break;
            PeerRequest request{connection, buffer.substr(0, length), std::chrono::steady_clock::now()};
            buffer.erase(0, length);
            int index;
            {
                std::lock_guard lock(m_lock);
                index = m_index++;
                m_requests.push_back(request);
            }
            m_changed.notify_all();
            for (const AnswerPiece &piece : m_script(request, index)) {
                if (piece.delayMs > 0) {
                    pollfd w{m_wake.fd(), POLLIN, 0};
                    if (::poll(&w, 1, piece.delayMs) > 0)
                        goto done;
                }
                if (piece.bytes == "<close>")
                    goto done;
                Posix::writeAll(fd, piece.bytes.data(), piece.bytes.size(), std::chrono::seconds(5), m_wake.fd());
            }
        }
    }
done:
    ::close(fd);
    --m_open;
}

std::vector<PeerRequest> FakeRoomPeer::requests()
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

bool FakeRoomPeer::waitForRequests(std::size_t n, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

std::uint16_t refusedPort()
{
    // Bound but not listening: the port stays ours and refuses connects.
    static std::uint16_t port = 0;
    static const Posix::FdGuard fd = testsupport::bindLoopback(port);
    return port;
}

std::string rtspReply(int cseq, const std::string &body)
{
    return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int headerValue(const std::string &request, const char *name)
{
    const std::string key = std::string("\r\n") + name + ": ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos)
        return -1;
    return std::atoi(request.c_str() + at + key.size());
}

std::string bodyOf(const std::string &request)
{
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}
