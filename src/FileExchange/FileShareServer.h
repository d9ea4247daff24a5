#pragma once
// The connected view's file server: HTTP on TCP 56000 (a parameter for
// tests), published over DNS-SD as "_http._tcp" where a daemon runs. It serves
// exactly one file, the one announced to the receiver, through a one-entry map
// from the announced path to the real file; every other request, and every
// request while nothing is announced, gets "400" with "Content-Length: 0" and
// "Connection: close", decided as soon as the request head is complete.
// Ranges are served (206). The peer of every request is logged; no peer is
// refused by its address (a receiver may fetch from any of its addresses).
//
// Thread rule: start, stop, announce and withdraw on one thread (the main
// thread); requests are answered on the server's own worker threads, which
// read the announcement under a lock, so a request sees either the old or the
// new file.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}
namespace Platform {
class ServicePublisher;
}

class FileShareServer {
public:
    static constexpr int kPort = 56000;

    struct Options {
        int port = kPort; // 0: any free port (tests)
        std::string bindHost = "0.0.0.0";
        bool publish = true; // DNS-SD publication
    };

    explicit FileShareServer(Options options);
    FileShareServer() : FileShareServer(Options{}) {}
    ~FileShareServer();
    FileShareServer(const FileShareServer &) = delete;
    FileShareServer &operator=(const FileShareServer &) = delete;

    // Binds and starts serving on a thread of its own. False (with the
    // reason) when the port cannot be bound.
    bool start(std::string *error = nullptr);
    // Stops listening, ends transfers in progress and joins the server's
    // threads; the port can be bound again as soon as this returns.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    // The bound port (0 when not running).
    int port() const { return m_port; }

    // Serves the file at realPath under the announced path (in the encoded
    // form that was sent to the receiver), replacing any earlier one.
    void announce(const QString &announcedPath, const QString &realPath, const QString &mimeType);
    void withdraw();
    std::string announcedPath() const;

    // Requests answered since start (admitted or refused).
    std::uint64_t requestCount() const { return m_requests.load(); }

private:
    struct Entry {
        std::string announced, realPath, mime;
    };
    Entry current() const;

    Options m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<Platform::ServicePublisher> m_publisher;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Entry m_entry;
    // Set by stop(): transfers in progress end at their next chunk.
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> m_requests{0};
};
