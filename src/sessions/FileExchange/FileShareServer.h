#pragma once
// The connected view's file server: HTTP on TCP 56000 (a parameter for
// tests), published over DNS-SD as "_http._tcp" where a daemon runs. It serves
// exactly one file, the one announced to the receiver, through a one-entry map
// from the announced path to the real file; every other request, and every
// request while nothing is announced, gets "400" with "Content-Length: 0" and
// "Connection: close", decided as soon as the request head is complete.
// A single byte range is served (206); a range past the end gets 416. The
// peer of every request is logged; no peer is refused by its address (a
// receiver may fetch from any of its addresses).
//
// Every connection is hostile until its head is read. The server accepts and
// reads request heads itself, on one thread, before the HTTP library sees a
// byte: a head is bounded in bytes and header lines and must arrive whole
// within a deadline, and each address may hold only a few connections at a
// time. A finished head is handed to a worker, where the library parses it
// and our handler answers; the library never reads from the socket itself.
// The receiver's address (the session's receiver) has connection slots and
// workers of its own, so peers that flood or trickle cannot lock it out.
//
// Thread rule: start, stop, announce and withdraw on one thread (the main
// thread); heads are read on the server's own thread and requests answered
// on its workers, which read the announcement under a lock, so a request sees
// either the old or the new file.

#include "FileExchange/FileRequestHead.h"
#include "Platform/MonotonicClock.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
        // The session's receiver (dotted IPv4). Its connections are counted
        // apart from everyone else's and have workers kept for them.
        std::string receiverAddress;

        FileRequestHead::Limits headLimits; // 64 KiB, 100 header lines
        // From the accept to the blank line that ends the head, on `clock`.
        std::chrono::milliseconds headDeadline{10000};
        // A response write that makes no progress for this long ends the transfer.
        std::chrono::milliseconds writeTimeout{10000};
        // Open connections (reading, waiting or being answered) per address.
        int connectionsPerAddress = 4;
        int receiverConnections = 16;
        // Open connections of all addresses but the receiver's together.
        int otherConnections = 64;
        int workers = 4;                   // answer anyone, the receiver first
        int receiverWorkers = 2;           // answer the receiver only
        Platform::MonotonicClockPtr clock; // none: the steady clock
    };

    explicit FileShareServer(Options options);
    FileShareServer() : FileShareServer(Options{}) {}
    ~FileShareServer();
    FileShareServer(const FileShareServer &) = delete;
    FileShareServer &operator=(const FileShareServer &) = delete;

    // Binds and starts serving on threads of its own. False (with the
    // reason) when the port cannot be bound.
    bool start(std::string *error = nullptr);
    // Stops listening, ends transfers in progress and joins the server's
    // threads; the port can be bound again as soon as this returns.
    void stop();
    bool isRunning() const { return m_core != nullptr; }
    // The bound port (0 when not running).
    int port() const { return m_port; }

    // Serves the file at realPath under the announced path (in the encoded
    // form that was sent to the receiver), replacing any earlier one.
    void announce(const QString &announcedPath, const QString &realPath, const QString &mimeType);
    void withdraw();
    std::string announcedPath() const;

    // Requests answered since the object was made (admitted or refused).
    std::uint64_t requestCount() const { return m_requests.load(); }
    // Connections closed by a bound since the object was made: a head too
    // large, too many header lines, a head not whole in time, or an address
    // over its connection limit.
    std::uint64_t cutConnections() const { return m_cut.load(); }

private:
    struct Entry {
        std::string announced, realPath, mime;
    };
    class Core;
    friend class Core;
    Entry current() const;

    Options m_options;
    std::unique_ptr<Core> m_core;
    std::unique_ptr<Platform::ServicePublisher> m_publisher;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Entry m_entry;
    std::atomic<std::uint64_t> m_requests{0};
    std::atomic<std::uint64_t> m_cut{0};
};
