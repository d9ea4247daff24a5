/*
 * Serves HTTP on a loopback port from one background thread, answering each connection with a
 * reply chosen by the test's handler. The thread waits for a client or a wake signal, reads one
 * request, records it under the mutex, calls the handler and sends the reply, whole or cut short,
 * slowed, endless or held open as the reply asks. Connections are served one after another, so a
 * reply that stays open holds up the next client. The destructor sets the stop flag, signals the
 * wake descriptor and joins the thread; the waits that include that descriptor then end early.
 */
#include "ScriptedHttpServer.h"

#include "LoopbackPort.h"
#include "Platform/Posix/WriteAll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>

// Answers a Range request with the part asked for, otherwise with the whole data. With 10 bytes of
// data, "bytes=4-" gives first 4 and last 9, a body of 6 bytes and the header "bytes 4-9/10".
ScriptedReply ScriptedReply::file(const QByteArray &data, const ScriptedRequest &request)
{
    ScriptedReply r;
    auto it = request.headers.find("range");
    std::smatch m;
    // The whole value must match, so a suffix range such as "bytes=-5" or a list of ranges falls
    // through to the full 200 reply.
    static const std::regex re(R"(bytes=(\d+)-(\d*))");
    if (it != request.headers.end() && std::regex_match(it->second, m, re)) {
        const long long first = std::stoll(m[1].str());
        long long last = m[2].str().empty() ? data.size() - 1 : std::stoll(m[2].str());
        // An end beyond the data is pulled back to the last byte, as HTTP allows; a start beyond
        // it gives 416. For empty data last becomes -1, so a matching range gives 416 too.
        last = std::min<long long>(last, data.size() - 1);
        if (first >= data.size() || last < first)
            return status(416);
        r.body = data.mid(first, last - first + 1);
        r.head = QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes ") + QByteArray::number(first) + "-" +
                 QByteArray::number(last) + "/" + QByteArray::number(data.size()) + "\r\n";
    } else {
        r.body = data;
        r.head = "HTTP/1.1 200 OK\r\n";
    }
    // The head stops without a line break here, because serve adds the ending according to
    // endHead.
    r.head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close";
    return r;
}

ScriptedReply ScriptedReply::status(int code, const QByteArray &body)
{
    ScriptedReply r;
    r.head = "HTTP/1.1 " + QByteArray::number(code) + " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\nConnection: close";
    r.body = body;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = testsupport::listenOnLoopback(m_port);
    // Thrown before the thread starts, so a failed constructor leaves no running thread behind.
    if (!m_listen.valid() || !m_wake.valid())
        throw std::runtime_error("scripted server cannot listen");
    m_thread = std::thread([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The flag is set before the signal, so the woken thread finds it set. The join comes before
    // the members are destroyed, as the thread uses them until it ends.
    m_stop = true;
    m_wake.signal();
    m_thread.join();
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const
{
    // Returns a copy made under the lock, since the server thread may append at the same time.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int ScriptedHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void ScriptedHttpServer::run()
{
    while (!m_stop) {
        pollfd fds[2] = {{m_listen.get(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        // The wait has no time limit and relies on the wake descriptor to end it. An interrupted
        // poll goes back to the loop condition.
        if (::poll(fds, 2, -1) <= 0 || m_stop)
            continue;
        if (fds[0].revents & POLLIN) {
            // Close-on-exec keeps child processes from inheriting the connection; a copy held
            // there would keep it open after the close below.
            const int fd = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serve(fd);
                ::close(fd);
            }
        }
    }
}

// Handles one connection from request to reply. It may return at many points and leaves closing fd
// to run.
void ScriptedHttpServer::serve(int fd)
{
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        // A client that sends nothing for 5 seconds, or closes early, is dropped without being
        // recorded or reaching the handler.
        if (::poll(fds, 2, 5000) <= 0 || m_stop)
            return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, size_t(n));
    }
    ScriptedRequest request;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0)
        request.peer = inet_ntoa(peer.sin_addr);
    size_t pos = head.find("\r\n");
    const std::string first = head.substr(0, pos);
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3
    // and 6, which gives "/a".
    const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // At the top of each pass pos is at the line break before the next header, hence the steps of
    // 2. The empty line ends the headers.
    while (pos != std::string::npos) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are stored in lower case because lookups such as "range" are exact. The
            // unsigned char matters, as tolower is undefined for negative values other than EOF.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // When a header is repeated, the last value wins.
            request.headers[name] = value;
        }
        pos = next;
    }
    // The body, up to its announced length (at most 1 MiB).
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const size_t want = std::min<size_t>(std::stoul(it->second), 1 << 20);
        // The read that completed the head may already have brought part of the body, so that part
        // is taken first. If the client stalls or closes, the shorter body is kept.
        std::string body = head.substr(head.find("\r\n\r\n") + 4);
        while (body.size() < want) {
            pollfd fds[1] = {{fd, POLLIN, 0}};
            if (::poll(fds, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            body.append(buf, size_t(n));
        }
        request.body = body;
    }
    {
        // Recorded before the handler runs, so a test can see the request while its reply is still
        // being prepared. The lock is released first, so the handler may itself call requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    const ScriptedReply reply = m_handler(request);
    // Counts the head as well as the body, for the latest reply alone.
    m_lastReplyBytes = 0;
    // A client that closes its end shows as a readable socket with nothing to read.
    auto clientClosed = [&] {
        char probe[512];
        for (;;) {
            const ssize_t n = ::recv(fd, probe, sizeof probe, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
            if (n < 0)
                return false;
        }
    };
    // Waits ms (or until the server stops); false when it stopped or the client closed.
    auto pause = [&](int ms) {
        pollfd fds[2] = {{m_wake.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, ms) > 0) {
            if (m_stop || (fds[0].revents & POLLIN))
                return false;
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && clientClosed()) {
                ++m_closedByClient;
                return false;
            }
        }
        return !m_stop;
    };
    // Ends at once when the server stops while the client does not read.
    auto sendAll = [&](const char *p, size_t n) {
        const int error = Posix::writeAll(fd, p, n, std::chrono::seconds(30), m_wake.fd());
        // A piece counts once it has been written in full; one that fails partway adds nothing.
        if (error == 0)
            m_lastReplyBytes += std::int64_t(n);
        else if (error == EPIPE || error == ECONNRESET)
            ++m_closedByClient;
        return error == 0 && !m_stop;
    };
    // Without endHead the last header line is finished but the blank line is left out, so the
    // client keeps waiting for the end of the head.
    const QByteArray headBytes = reply.head + (reply.endHead ? "\r\n\r\n" : "\r\n");
    if (!sendAll(headBytes.constData(), size_t(headBytes.size())))
        return;
    // A negative sendBodyBytes means the whole body. A smaller number than the body holds makes
    // the reply fall short of its announced length, for example 40 bytes of 100.
    const std::int64_t bodyBytes =
        reply.sendBodyBytes < 0 ? reply.body.size() : std::min<std::int64_t>(reply.sendBodyBytes, reply.body.size());
    // Without a chunk size the body goes out in one piece. The minimum of 1 keeps the step from
    // being 0 for an empty body. Ten bytes in chunks of 4 go out as 4, 4 and 2.
    const int chunk = reply.chunkBytes > 0 ? reply.chunkBytes : int(std::max<std::int64_t>(bodyBytes, 1));
    for (std::int64_t off = 0; off < bodyBytes; off += chunk) {
        // The delay comes before each chunk, the first included, so the head arrives ahead of the
        // body.
        if (reply.chunkDelayMs > 0 && !pause(reply.chunkDelayMs))
            return;
        if (!sendAll(reply.body.constData() + off, size_t(std::min<std::int64_t>(chunk, bodyBytes - off))))
            return;
    }
    // Repeats the same bytes until the client closes, a write fails or the server stops. Without a
    // delay, pause(0) still checks for the first and the last of these on each round.
    while (!reply.endless.isEmpty()) {
        if (reply.chunkDelayMs > 0 ? !pause(reply.chunkDelayMs) : !pause(0))
            return;
        if (!sendAll(reply.endless.constData(), size_t(reply.endless.size())))
            return;
    }
    // Holds the connection open until the client closes or the server stops. The loop is needed
    // because stray data or an interrupted poll ends a single pause.
    if (!reply.closeAfter)
        while (pause(-1)) {}
}
