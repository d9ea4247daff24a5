#pragma once
// A loopback HTTP server whose replies are scripted byte for byte, so a test
// can send what a real server library would refuse to: a 206 at the wrong
// offset, a body shorter than its length, a cut connection, a trickle, a head
// that never ends, an endless body. It counts the connections the client
// closed on it, so a test sees that a stopped download let go of its socket.
// One connection at a time, one request per connection.

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedRequest {
    std::string method, target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string peer;
    std::string body;
};

struct ScriptedReply {
    QByteArray head; // status line and headers, without the empty line
    QByteArray body;
    std::int64_t sendBodyBytes = -1; // send only this many body bytes (-1 all)
    int chunkBytes = 0;              // 0: the body in one write
    int chunkDelayMs = 0;            // pause before each chunk
    bool closeAfter = true;          // false: keep the connection open after the reply (until stopped)
    bool endHead = true;             // false: the head's empty line is never sent
    // Sent again and again after the head and body until the client closes
    // the connection (each piece after chunkDelayMs when that is set).
    QByteArray endless;

    // A correct reply for the file's bytes: 200 without a Range, 206 with
    // Content-Range for "bytes=N-" or "bytes=N-M".
    static ScriptedReply file(const QByteArray &data, const ScriptedRequest &request);
    static ScriptedReply status(int code, const QByteArray &body = {});
};

class ScriptedHttpServer {
public:
    using Handler = std::function<ScriptedReply(const ScriptedRequest &)>;
    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    std::uint16_t port() const { return m_port; }
    std::vector<ScriptedRequest> requests() const;
    int requestCount() const;
    // Connections the client closed while a reply was still being sent or held open.
    int closedByClient() const { return m_closedByClient.load(); }
    // Bytes of the last reply handed to the kernel so far.
    std::int64_t lastReplyBytes() const { return m_lastReplyBytes.load(); }

private:
    void run();
    void serve(int fd);

    Handler m_handler;
    Posix::FdGuard m_listen;
    Posix::EventFd m_wake; // signalled once at the end, never drained
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closedByClient{0};
    std::atomic<std::int64_t> m_lastReplyBytes{0};
    mutable std::mutex m_mutex;
    std::vector<ScriptedRequest> m_requests;
    std::thread m_thread;
};
