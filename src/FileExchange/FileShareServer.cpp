/*
 * Serves one announced file over HTTP. announce() and withdraw() swap the current entry under a
 * mutex, and each request works on its own copy of it, so they may run while the server is busy.
 * start() binds, runs the listening loop on its own thread and then publishes the service; the
 * pre-routing handler checks the target and streams the file in chunks. stop() undoes this in
 * reverse and is also run by the destructor.
 */
#include "FileExchange/FileShareServer.h"
#include "Platform/ThreadName.h"

#include "FileExchange/SharePath.h"
#include "Platform/Log.h"
#include "Platform/ServicePublisher.h"

#include <httplib.h>

#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Bytes read from the file and handed to the socket per step.
constexpr size_t kChunkBytes = 256 * 1024;
// A request target is logged at most this long, with control bytes escaped.
constexpr size_t kLoggedTargetBytes = 256;

// Keeps a request from forging log lines: a newline in the target comes out as the four characters
// \x0a. Bytes from 0x80 up pass unchanged.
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
    if (out.size() >= kLoggedTargetBytes)
        out += "...";
    return out;
}

// Closes the descriptor when the last owner goes. It is held through a shared_ptr, since a plain
// copy would close the same descriptor twice.
struct FileHandle {
    int fd = -1;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

FileShareServer::FileShareServer(Options options) : m_options(std::move(options)) {}

FileShareServer::~FileShareServer() { stop(); }

FileShareServer::Entry FileShareServer::current() const
{
    std::lock_guard lock(m_mutex);
    return m_entry;
}

void FileShareServer::announce(const QString &announcedPath, const QString &realPath, const QString &mimeType)
{
    std::lock_guard lock(m_mutex);
    m_entry = {announcedPath.toStdString(), realPath.toStdString(), mimeType.toStdString()};
}

// Affects later requests only; a transfer already under way keeps its open file and runs on.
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
    // A new flag for each run, shared with the handlers, so a restart never clears the stop signal
    // that an earlier run's transfers were given.
    m_stopping = std::make_shared<std::atomic<bool>>(false);
    m_server = std::make_unique<httplib::Server>();
    httplib::Server &server = *m_server;
    // One request per connection: a refused request is followed by the
    // close it announces, and stop() never waits for an idle keep-alive.
    server.set_keep_alive_max_count(1);
    // A peer that connects and says nothing holds stop() for at most this.
    server.set_read_timeout(2, 0);
    server.set_write_timeout(10, 0);
    server.set_payload_max_length(64 * 1024);

    std::shared_ptr<std::atomic<bool>> stopping = m_stopping;
    // Runs before any routing, and Handled ends the processing there. The counter goes up first,
    // so refused requests are counted too.
    server.set_pre_routing_handler([this, stopping](const httplib::Request &req, httplib::Response &res) {
        ++m_requests;
        // One copy serves both the check and the open below, so an announce() in between cannot
        // pair the old path's admission with the new file.
        const Entry entry = current();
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
            return httplib::Server::HandlerResponse::Unhandled; // the server's own answer (404)

        auto file = std::make_shared<FileHandle>();
        file->fd = ::open(entry.realPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // fstat() looks at the opened descriptor, not the path, so type and size belong to the
        // file that will be read even if the path is replaced meanwhile.
        if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Platform::LogWarn("file server: announced file cannot be read: {}", entry.realPath);
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
        auto buffer = std::make_shared<std::vector<char>>(kChunkBytes);
        // The size is fixed here, and the library calls the provider until that many bytes are
        // sent. A 600 KiB file goes out as 256, 256 and 88 KiB. The captured pointers keep the
        // descriptor and the buffer alive until the response is done.
        res.set_content_provider(static_cast<size_t>(st.st_size), entry.mime.empty() ? std::string("*/*") : entry.mime,
                                 [file, buffer, stopping](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // Checked before each chunk, so stop() ends a long transfer
                                     // after the current step.
                                     if (stopping->load())
                                         return false;
                                     const size_t want = std::min(length, buffer->size());
                                     ssize_t n;
                                     do
                                         n = ::pread(file->fd, buffer->data(), want, static_cast<off_t>(offset));
                                     while (n < 0 && errno == EINTR);
                                     if (n <= 0)
                                         return false; // the file shrank or cannot be read: the transfer ends short
                                     return sink.write(buffer->data(), static_cast<size_t>(n));
                                 });
        return httplib::Server::HandlerResponse::Handled;
    });

    // Port 0 asks the system for a free port, and the call returns the number chosen. Binding
    // happens on the calling thread so that a failure can be returned to the caller.
    const bool bound = m_options.port == 0 ? (m_port = server.bind_to_any_port(m_options.bindHost)) > 0
                                           : server.bind_to_port(m_options.bindHost, m_options.port);
    if (!bound) {
        if (error)
            *error = "cannot bind " + m_options.bindHost + ":" + std::to_string(m_options.port);
        m_server.reset();
        // A failed bind_to_any_port() leaves a negative number in m_port.
        m_port = 0;
        return false;
    }
    if (m_options.port != 0)
        m_port = m_options.port;
    // The thread uses the server by reference, so m_server must outlive it; stop() joins before
    // resetting.
    m_thread = std::thread([&server] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.fileServer");
        server.listen_after_bind();
    });
    // stop() only reaches a server that has entered its loop.
    for (int i = 0; i < 2000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Published last, with the port really bound and not the 0 that may have been asked for.
    if (m_options.publish)
        m_publisher = std::make_unique<Platform::ServicePublisher>(QSysInfo::machineHostName().toStdString(),
                                                                   "_http._tcp", static_cast<std::uint16_t>(m_port));
    Platform::LogInfo("file server listening on port {}", m_port);
    return true;
}

// The order matters: the advertisement goes first so that no new peers are invited, the flag then
// cuts running transfers short, and the server is destroyed only after its thread has been joined.
// Does little when nothing is running, so a repeated call is harmless.
void FileShareServer::stop()
{
    m_publisher.reset();
    if (!isRunning())
        return;
    m_stopping->store(true);
    m_server->stop();
    m_thread.join();
    m_server.reset();
    Platform::LogInfo("file server on port {} stopped", m_port);
    m_port = 0;
}
