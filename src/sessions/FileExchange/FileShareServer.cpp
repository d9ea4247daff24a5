/*
 * Serves one announced file over HTTP. A single reader thread accepts connections and collects
 * their request heads; a finished head goes as a Waiting entry into one of two queues, and worker
 * threads take it from there, let httplib form the response and stream the file. Each admitted
 * connection holds a counted Slot, which keeps the limits per address and overall. The announced
 * entry is shared under m_mutex and copied per request, so it can change meanwhile. start() builds
 * a Core and stop() destroys it, which ends and joins the threads.
 */
#include "FileExchange/FileShareServer.h"

#include "FileExchange/SharePath.h"
#include "Platform/Log.h"
#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"
#include "Platform/Posix/PollServer.h"
#include "Platform/Posix/WriteAll.h"
#include "Platform/ServicePublisher.h"
#include "Platform/ThreadName.h"

#include <httplib.h>

#include <QSysInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace {

using TimePoint = Platform::MonotonicClock::TimePoint;

// Bytes read from the file and handed to the socket per step.
constexpr size_t kChunkBytes = 256 * 1024;
// Bytes taken from one connection per pass of the head reader, so one fast
// sender cannot keep the others waiting.
constexpr size_t kReadStepBytes = 16 * 1024;
// A request target is logged at most this long, with control bytes escaped.
constexpr size_t kLoggedTargetBytes = 256;
// The head reader wakes at least this often to apply head deadlines.
constexpr std::chrono::milliseconds kLongestPass{250};

// The text comes from the peer; escaping control bytes keeps a line break in it from splitting the
// log line. The byte 0x0a becomes the four characters \x0a.
std::string loggable(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < kLoggedTargetBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out.push_back(char(c));
    }
    // The limit counts escaped output, so a last escape can take it to 259 characters before the
    // dots are added.
    if (out.size() >= kLoggedTargetBytes)
        out += "...";
    return out;
}

// Closes its descriptor on destruction. The content provider in answer() shares it, so the file
// stays open as long as the transfer needs it.
struct FileHandle {
    int fd = -1;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// For another address family the text is empty and *port keeps its value, so callers set it to 0
// first.
std::string addressText(const sockaddr_storage &address, int *port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        *port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        *port = ntohs(in6.sin6_port);
    }
    return text;
}

// The library's request processing, reached without deriving a server class
// of our own: the member is protected, and a class of ours would need the
// library's type information, which the client loads only on first use.
struct RequestProcessing : httplib::Server {
    using httplib::Server::process_request;
    // The library streams a response body only while this holds a socket
    // (it is how its own stop ends transfers); the library never listens
    // here, so the workers set it themselves.
    using httplib::Server::svr_sock_;
};

// The connection as the library sees it: the head we read and checked, then
// the end of the input; answers go to the socket within the write time-out,
// and end at once when the server stops.
class HeadStream final : public httplib::Stream {
public:
    // Keeps a reference to head, so that string must outlive the stream. The descriptor is
    // borrowed and not closed here.
    HeadStream(int fd, const std::string &head, std::string peer, int peerPort, std::chrono::milliseconds writeTimeout,
               int stopFd)
        : m_fd(fd), m_head(head), m_peer(std::move(peer)), m_peerPort(peerPort), m_writeTimeout(writeTimeout),
          m_stopFd(stopFd)
    {
    }
    bool is_readable() const override { return m_read < m_head.size(); }
    bool is_writable() const override { return !m_failed; }
    ssize_t read(char *ptr, size_t size) override
    {
        // Gives 0 once the head is used up, which the library takes as the end of the input; the
        // socket itself is not read here.
        const size_t n = std::min(size, m_head.size() - m_read);
        std::memcpy(ptr, m_head.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        // One failed write marks the stream for good: part of the data may have gone out already,
        // so anything sent after it would be out of place.
        if (m_failed || Posix::writeAll(m_fd, ptr, size, m_writeTimeout, m_stopFd) != 0) {
            m_failed = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_peer;
        port = m_peerPort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        port = 0;
        ip.clear();
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            ip = addressText(local, &port);
    }
    socket_t socket() const override { return m_fd; }

private:
    int m_fd;
    const std::string &m_head;
    size_t m_read = 0;
    std::string m_peer;
    int m_peerPort;
    std::chrono::milliseconds m_writeTimeout;
    int m_stopFd;
    bool m_failed = false;
};

} // namespace

// One start of the server: the listening socket, the head reader's thread and
// the workers. Made by start(), destroyed by stop().
class FileShareServer::Core : private Posix::PollServerHandler {
public:
    // Takes over the listening socket. The options stay a reference into the owner, so the owner
    // must outlive this object.
    Core(FileShareServer &owner, Posix::FdGuard listenFd)
        : m_owner(owner), m_options(owner.m_options), m_clock(Platform::clockOrDefault(owner.m_options.clock)),
          m_listen(std::move(listenFd)), m_loop(loopOptions())
    {
    }

    bool valid() const { return m_loop.valid() && m_stop.valid(); }

    void run()
    {
        m_reader = std::thread([this] {
            Platform::nameCurrentThread("com.vemora.VemoraPub.fileServer");
            m_loop.run(m_listen.get(), *this);
            // m_reading has no lock, so the thread that uses it also empties it.
            m_reading.clear(); // connections still reading their heads close here
        });
        // With workers = 4 and receiverWorkers = 2, threads 0 to 3 serve both queues and threads 4
        // and 5 only the receiver's, so slow transfers to others cannot occupy them all.
        for (int i = 0; i < m_options.workers + m_options.receiverWorkers; ++i) {
            const bool receiverOnly = i >= m_options.workers;
            m_workers.emplace_back([this, receiverOnly] {
                Platform::nameCurrentThread("com.vemora.VemoraPub.fileWorker");
                work(receiverOnly);
            });
        }
    }

    ~Core()
    {
        // The reader goes first: once it is joined, nothing more is queued behind the workers'
        // backs.
        m_loop.requestStop();
        if (m_reader.joinable())
            m_reader.join();
        {
            // Set under the mutex the workers wait with; otherwise one could test the condition,
            // miss the notify and sleep on, and the join below would hang.
            std::lock_guard lock(m_queueMutex);
            m_stopping = true;
        }
        m_stop.signal(); // writes in progress end at once
        m_queueChanged.notify_all();
        for (std::thread &t : m_workers)
            t.join();
        // Connections that no worker took close here, while the counters their slots report to
        // still exist.
        m_forReceiver.clear();
        m_forAnyone.clear();
    }

private:
    // A counted place of one connection from its accept to its close.
    class Slot {
    public:
        // admit() must have counted the connection first; the destructor gives that count back.
        Slot(Core *core, std::string peer, bool receiver) : m_core(core), m_peer(std::move(peer)), m_receiver(receiver)
        {
        }
        // The source loses its core, so the count is given back once however often the slot moves.
        Slot(Slot &&other) noexcept
            : m_core(std::exchange(other.m_core, nullptr)), m_peer(std::move(other.m_peer)),
              m_receiver(other.m_receiver)
        {
        }
        // Needed when erasing from m_reading shifts entries down. A place still held is released
        // before the other's is taken over.
        Slot &operator=(Slot &&other) noexcept
        {
            if (this != &other) {
                if (m_core)
                    m_core->release(m_peer, m_receiver);
                m_core = std::exchange(other.m_core, nullptr);
                m_peer = std::move(other.m_peer);
                m_receiver = other.m_receiver;
            }
            return *this;
        }
        ~Slot()
        {
            if (m_core)
                m_core->release(m_peer, m_receiver);
        }
        const std::string &peer() const { return m_peer; }
        bool receiver() const { return m_receiver; }

    private:
        Core *m_core;
        std::string m_peer;
        bool m_receiver;
    };

    // A connection whose head is still coming in. An entry whose fd is no longer valid is finished
    // and stays until afterPass() removes it.
    struct Reading {
        Posix::FdGuard fd;
        Slot slot;
        int peerPort = 0;
        TimePoint deadline;
        FileRequestHead head;
    };
    // A connection with a whole head, on its way to a worker. It has its own copies of head and
    // range, as the reader's parser is reset after the handover.
    struct Waiting {
        Posix::FdGuard fd;
        Slot slot;
        int peerPort = 0;
        std::string head;
        std::optional<std::string> range;
    };

    static Posix::PollServer::Options loopOptions()
    {
        Posix::PollServer::Options options;
        options.pollTimeout = kLongestPass;
        // Accepted sockets must not block: a recv() that waited would hold up the other
        // connections on the reader's thread.
        options.acceptFlags = SOCK_NONBLOCK;
        return options;
    }

    // Connection limits -------------------------------------------------------

    bool admit(const std::string &peer, bool receiver)
    {
        // Workers give places back through release() while the reader admits, so both take this
        // lock.
        std::lock_guard lock(m_countMutex);
        // The lookup creates a zero entry for a new address; a refusal takes it out again, so
        // refused peers do not grow the map.
        int &fromPeer = m_perAddress[peer];
        // The receiver has a limit of its own and does not count in m_others, so it still gets in
        // when the others have used up their places.
        const bool room = receiver
                              ? fromPeer < m_options.receiverConnections
                              : fromPeer < m_options.connectionsPerAddress && m_others < m_options.otherConnections;
        if (!room) {
            if (fromPeer == 0)
                m_perAddress.erase(peer);
            return false;
        }
        ++fromPeer;
        if (!receiver)
            ++m_others;
        return true;
    }

    void release(const std::string &peer, bool receiver)
    {
        std::lock_guard lock(m_countMutex);
        const auto it = m_perAddress.find(peer);
        // The last connection of an address removes its entry, so the map does not grow with each
        // address ever seen.
        if (it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
        if (!receiver)
            --m_others;
    }

    // Without the peer's port: a peer that comes back again and again
    // writes the same line each time.
    void cut(const std::string &peer, const std::string &why)
    {
        ++m_owner.m_cut;
        Platform::LogInfo("file server: connection from {} closed: {}", peer, why);
    }

    // The head reader (PollServerHandler, on the reader's thread) --------------

    void accepted(Posix::FdGuard connection, const sockaddr_storage &remote, socklen_t) override
    {
        int peerPort = 0;
        std::string peer = addressText(remote, &peerPort);
        // An unset receiver address must match nobody, not even a peer whose address text came out
        // empty.
        const bool receiver = !m_options.receiverAddress.empty() && peer == m_options.receiverAddress;
        if (!admit(peer, receiver)) {
            cut(peer, "connection limit reached");
            return;
        }
        Slot slot(this, std::move(peer), receiver);
        // The deadline runs from the accept and later bytes do not move it, so a peer sending one
        // byte at a time gains nothing.
        m_reading.push_back(Reading{std::move(connection), std::move(slot), peerPort,
                                    m_clock->now() + m_options.headDeadline, FileRequestHead(m_options.headLimits)});
    }

    void acceptFailed(int error, Posix::AcceptError) override
    {
        Platform::LogWarn("file server: accept failed: {}", std::strerror(error));
    }

    void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &) override
    {
        // The token is the index in m_reading. New connections are appended and removal waits for
        // afterPass(), so it stays true for the whole pass.
        for (size_t i = 0; i < m_reading.size(); ++i)
            if (m_reading[i].fd.valid())
                watches.push_back({m_reading[i].fd.get(), POLLIN, i});
    }

    void ready(const Posix::PollWatch &watch, short) override
    {
        if (watch.token >= m_reading.size() || !m_reading[watch.token].fd.valid())
            return;
        Reading &c = m_reading[watch.token];
        char buffer[kReadStepBytes];
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        // Nothing to read after all; the connection stays and is polled again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            c.fd.reset(); // the peer left (or the connection failed) before its head was whole
            return;
        }
        switch (c.head.feed(std::string_view(buffer, size_t(n)))) {
        case FileRequestHead::State::reading: return;
        case FileRequestHead::State::tooLarge:
            cut(c.slot.peer(), fmt::format("request head over {} bytes", m_options.headLimits.maxBytes));
            c.fd.reset();
            return;
        case FileRequestHead::State::tooManyLines:
            cut(c.slot.peer(), fmt::format("over {} header lines", m_options.headLimits.maxHeaderLines));
            c.fd.reset();
            return;
        case FileRequestHead::State::complete: break;
        }
        // The slot moves along, so the connection stays counted while it waits and is served. The
        // entry left behind goes in afterPass().
        Waiting waiting{std::move(c.fd), std::move(c.slot), c.peerPort, c.head.head(), c.head.rangeValue()};
        c.head = FileRequestHead(); // the reader's copy goes now
        {
            std::lock_guard lock(m_queueMutex);
            (waiting.slot.receiver() ? m_forReceiver : m_forAnyone).push_back(std::move(waiting));
        }
        // All are woken because the workers wait for different things: a single wake-up could
        // reach a receiver-only worker for a request it may not take, and the request would be
        // left lying.
        m_queueChanged.notify_all();
    }

    void afterPass() override
    {
        const TimePoint now = m_clock->now();
        for (Reading &c : m_reading) {
            // The deadline covers the head and not the transfer: a connection handed to a worker
            // no longer has its fd here.
            if (c.fd.valid() && now >= c.deadline) {
                cut(c.slot.peer(), fmt::format("request head not whole within {} ms", m_options.headDeadline.count()));
                c.fd.reset();
            }
        }
        // Tokens of this pass are used up: the closed ones can go.
        m_reading.erase(
            std::remove_if(m_reading.begin(), m_reading.end(), [](const Reading &c) { return !c.fd.valid(); }),
            m_reading.end());
    }

    // Workers ------------------------------------------------------------------

    void work(bool receiverOnly)
    {
        // The library's request processing with our handler; the handler
        // reads the range of the request in hand.
        httplib::Server library;
        library.set_payload_max_length(m_options.headLimits.maxBytes);
        // The handler is installed once per worker but the range differs per request, so it is
        // read through this pointer, set just before each request is processed.
        const std::optional<std::string> *range = nullptr;
        library.set_pre_routing_handler(
            [this, &range](const httplib::Request &req, httplib::Response &res) { return answer(req, res, *range); });
        // The using declaration in RequestProcessing only lifts the access; the member pointer is
        // still one of httplib::Server and so applies to a plain library object.
        std::atomic<socket_t> &listening = library.*(&RequestProcessing::svr_sock_);
        listening = m_listen.get();
        // Whatever the library does with it at its end, the socket stays ours.
        struct Unset {
            std::atomic<socket_t> &listening;
            ~Unset() { listening = INVALID_SOCKET; }
        } unset{listening};
        for (;;) {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(
                lock, [&] { return m_stopping || !m_forReceiver.empty() || (!receiverOnly && !m_forAnyone.empty()); });
            if (m_stopping)
                return;
            // The receiver's requests go first, whichever worker is free. For a receiver-only
            // worker the wait above ensures that this queue is not empty.
            std::deque<Waiting> &queue = !m_forReceiver.empty() ? m_forReceiver : m_forAnyone;
            Waiting request = std::move(queue.front());
            queue.pop_front();
            // Released before serving, which can last a whole transfer; the reader and the other
            // workers need the queues meanwhile.
            lock.unlock();

            range = &request.range;
            // The stream refers to request.head, so request is declared before it and destroyed
            // after it.
            HeadStream stream(request.fd.get(), request.head, request.slot.peer(), request.peerPort,
                              m_options.writeTimeout, m_stop.fd());
            // The true asks the library to close after this response: one request per connection.
            bool closed = false;
            (library.*(&RequestProcessing::process_request))(stream, true, closed, [](httplib::Request &) {});
            // Cleared while request still exists, so the pointer does not dangle between turns.
            // The end of the turn destroys request, which closes the socket and frees its slot.
            range = nullptr;
            ::shutdown(request.fd.get(), SHUT_WR);
        }
    }

    // Runs before the library looks for a route and settles GET and HEAD of the announced path
    // completely. The body is not sent here: a provider is installed, which the library calls
    // after this returns.
    httplib::Server::HandlerResponse answer(const httplib::Request &req, httplib::Response &res,
                                            const std::optional<std::string> &range)
    {
        ++m_owner.m_requests;
        // One copy for the whole request: path check, open and MIME type belong to the same
        // announcement even if announce() runs in between.
        const Entry entry = m_owner.current();
        const bool admitted = SharePath::admits(req.target, entry.announced);
        Platform::LogInfo("file server: {} {} from {}:{} -> {}", loggable(req.method), loggable(req.target),
                          req.remote_addr, req.remote_port, admitted ? "admitted" : "refused");
        if (!admitted) {
            res.status = 400;
            res.set_header("Content-Length", "0");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD")
            return httplib::Server::HandlerResponse::Unhandled; // the library's own answer (404)

        auto file = std::make_shared<FileHandle>();
        file->fd = ::open(entry.realPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // fstat() asks the open descriptor rather than the path, so type and size belong to the
        // very file that will be read. A directory gets the same 404 as a missing file.
        if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Platform::LogWarn("file server: announced file cannot be read: {}", entry.realPath);
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        // The library never sees the Range line: its own range arithmetic
        // overflows for a range past the end of the content.
        const ByteRangeAnswer part = resolveRange(range, size);
        if (part.kind == ByteRangeAnswer::Kind::unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", fmt::format("bytes */{}", size));
            res.set_header("Content-Length", "0");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::uint64_t first = 0, length = size;
        if (part.kind == ByteRangeAnswer::Kind::partial) {
            first = part.first;
            length = part.length;
            res.status = 206;
            // For bytes=900- of a 1000-byte file, first is 900 and length 100, so this reads bytes
            // 900-999/1000. A partial length is at least 1, so the end cannot fall before first.
            res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
        }
        // Shared with the provider, which outlives this call; one buffer serves the whole
        // transfer.
        auto buffer = std::make_shared<std::vector<char>>(kChunkBytes);
        // The reference stays good because ~Core() joins the workers before its members go.
        const std::atomic<bool> &stopping = m_stopRequested;
        // The library counts offset from 0 within the part, so first is added to get the place in
        // the file: with first 900, offset 262144 reads at byte 263044.
        res.set_content_provider(static_cast<size_t>(length), entry.mime.empty() ? std::string("*/*") : entry.mime,
                                 [file, buffer, first, &stopping](size_t offset, size_t want, httplib::DataSink &sink) {
                                     if (stopping.load())
                                         return false;
                                     // The library may want the whole rest at once; a shorter step
                                     // is fine, as it calls again with the advanced offset.
                                     want = std::min(want, buffer->size());
                                     ssize_t n;
                                     do
                                         n = ::pread(file->fd, buffer->data(), want,
                                                     static_cast<off_t>(first + offset));
                                     while (n < 0 && errno == EINTR);
                                     if (n <= 0)
                                         return false; // the file shrank or cannot be read: the transfer ends short
                                     return sink.write(buffer->data(), static_cast<size_t>(n));
                                 });
        return httplib::Server::HandlerResponse::Handled;
    }

public:
    // Set first thing in stop(): transfers in progress end at their next chunk.
    std::atomic<bool> m_stopRequested{false};

private:
    FileShareServer &m_owner;
    const Options &m_options;
    Platform::MonotonicClockPtr m_clock;
    Posix::FdGuard m_listen;
    Posix::PollServer m_loop;
    Posix::EventFd m_stop;
    std::thread m_reader;
    std::vector<std::thread> m_workers;

    // Before the connections: a connection's slot is given back to these.
    std::mutex m_countMutex;
    std::map<std::string, int> m_perAddress;
    int m_others = 0;

    std::vector<Reading> m_reading; // the reader's thread only

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Waiting> m_forReceiver, m_forAnyone;
    // Guarded by m_queueMutex and meant for waiting workers; transfers in progress look at
    // m_stopRequested instead.
    bool m_stopping = false;
};

FileShareServer::FileShareServer(Options options) : m_options(std::move(options)) {}

// The threads use this object, so they are joined before its members go.
FileShareServer::~FileShareServer() { stop(); }

FileShareServer::Entry FileShareServer::current() const
{
    // The lock covers just the copy and is not held while a worker opens or sends the file.
    std::lock_guard lock(m_mutex);
    return m_entry;
}

void FileShareServer::announce(const QString &announcedPath, const QString &realPath, const QString &mimeType)
{
    // The three texts change together, so a request sees the old announcement or the new one and
    // no mix. Transfers already running keep their open file.
    std::lock_guard lock(m_mutex);
    m_entry = {announcedPath.toStdString(), realPath.toStdString(), mimeType.toStdString()};
}

void FileShareServer::withdraw()
{
    std::lock_guard lock(m_mutex);
    m_entry = {};
}

std::string FileShareServer::announcedPath() const { return current().announced; }

bool FileShareServer::start(std::string *error)
{
    if (isRunning())
        return true;
    // Callers may pass no error string. On each failure the listening socket closes with its owner
    // and m_core stays unset.
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = "cannot bind " + m_options.bindHost + ":" + std::to_string(m_options.port) + ": " + why;
        return false;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    if (::inet_pton(AF_INET, m_options.bindHost.c_str(), &address.sin_addr) != 1)
        return fail("not an IPv4 address");
    Posix::FdGuard listenFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    // The next session binds the port again at once, whatever is left in TIME_WAIT.
    if (!listenFd.valid() || ::setsockopt(listenFd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listenFd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd.get(), SOMAXCONN) != 0)
        return fail(std::strerror(errno));
    socklen_t length = sizeof address;
    // With port 0 the system picks one, so the bound address is read back for m_port and the
    // publisher.
    if (::getsockname(listenFd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail(std::strerror(errno));
    auto core = std::make_unique<Core>(*this, std::move(listenFd));
    if (!core->valid())
        return fail("no event descriptor");
    // Threads start after the checks have passed, so a failed start has none to end.
    core->run();
    m_core = std::move(core);
    m_port = ntohs(address.sin_port);
    // Published once connections are being accepted, and under the port really bound.
    if (m_options.publish)
        m_publisher = std::make_unique<Platform::ServicePublisher>(QSysInfo::machineHostName().toStdString(),
                                                                   "_http._tcp", static_cast<std::uint16_t>(m_port));
    Platform::LogInfo("file server listening on port {}", m_port);
    return true;
}

void FileShareServer::stop()
{
    // The published service goes first, so that new clients are not pointed at a port about to
    // close.
    m_publisher.reset();
    if (!isRunning())
        return;
    // Set before the destructor runs, so transfers can end at their next chunk while ~Core() is
    // still waiting for the reader.
    m_core->m_stopRequested.store(true);
    m_core.reset();
    Platform::LogInfo("file server on port {} stopped", m_port);
    m_port = 0;
}
