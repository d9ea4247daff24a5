#pragma once
// A loopback HTTP server whose replies are scripted byte for byte, so a test
// can send what a real server library would refuse to: a 206 at the wrong
// offset, a body shorter than its length, a cut connection, a trickle.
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

private:
    void run();
    void serve(int fd);

    Handler m_handler;
    Posix::FdGuard m_listen;
    Posix::EventFd m_wake; // signalled once at the end, never drained
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<ScriptedRequest> m_requests;
    std::thread m_thread;
};
