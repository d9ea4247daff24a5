#pragma once
// A scripted room receiver for the camera control engines, on loopback: it
// accepts connections on an ephemeral port, cuts what arrives into requests
// (8700: header block plus Content-Length body; 8600: one read per command)
// and answers each with what the test's script returns.

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct PeerRequest {
    int connection = 0; // 0 for the first connection, 1 for the next, ...
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};

// Parts of an answer: the bytes, sent after the delay.
struct AnswerPiece {
    std::string bytes;
    int delayMs = 0;
};
using Answer = std::vector<AnswerPiece>;

class FakeRoomPeer {
public:
    enum class Framing { Rtsp, PlainText };
    // Returns the answer to one request (none: no answer).
    using Script = std::function<Answer(const PeerRequest &request, int index)>;

    FakeRoomPeer(Framing framing, Script script);
    ~FakeRoomPeer();

    std::uint16_t port() const { return m_port; }
    std::vector<PeerRequest> requests();
    // Waits until at least n requests arrived (or the time-out); true when they did.
    bool waitForRequests(std::size_t n, int timeoutMs = 5000);
    int connectionsAccepted() const { return m_accepted.load(); }
    int connectionsOpen() const { return m_open.load(); }

private:
    void acceptLoop();
    void serve(int fd, int connection);

    Framing m_framing;
    Script m_script;
    Posix::FdGuard m_listen;
    Posix::EventFd m_wake; // signalled once at the end, never drained
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepted{0}, m_open{0};
    std::atomic<bool> m_quit{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PeerRequest> m_requests;
    int m_index = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_servers;
};

// A loopback port on which nothing listens (connects are refused).
std::uint16_t refusedPort();

// "RTSP/1.0 200 OK" with the body (and its Content-Length).
std::string rtspReply(int cseq, const std::string &body = {});
// The CSeq and Command header values of a request (-1 when absent).
int headerValue(const std::string &request, const char *name);
std::string bodyOf(const std::string &request);
