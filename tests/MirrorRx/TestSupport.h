// Helpers of the mirror receiver's tests: temporary folders, tools, a shared test key and a
// loopback RTSP client that plays the room receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mrxtest {

using namespace std::chrono_literals;

// A folder removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command line of the test's own making; returns its exit status and output.
struct CommandResult {
    int status = -1;
    std::string output;
};
// A tool from PATH with an argument list (no shell); output is standard
// output and error together.
CommandResult run_command(const std::vector<std::string> &argv);

bool write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);

// One 2048-bit key for the whole test process (made once, it takes a moment).
const std::string &test_key_pem();

// A connected loopback TCP socket, closed at the end of its scope. `source` (a 127.x.y.z
// address) plays another host of the network.
class TcpClient {
public:
    explicit TcpClient(uint16_t port, int rcvbuf = 0, const char *source = nullptr);
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send_all(const std::string &data);
    bool send_all(const void *data, size_t length);
    // Reads what arrives until `count` bytes are held or the deadline passes.
    std::string read_exactly(size_t count, std::chrono::milliseconds deadline = 5000ms);
    // True when the peer closed (or reset) the connection before the deadline; bytes that arrive
    // first are collected into `drained`.
    bool wait_closed(std::chrono::milliseconds deadline = 5000ms, std::string *drained = nullptr);
    // True when some byte arrives before the deadline.
    bool readable_within(std::chrono::milliseconds wait);
    void close();

private:
    int fd_ = -1;
    std::string pending_;
    friend class RtspClient;
};

struct RtspReply {
    std::string raw;         // the whole reply as received
    std::string status_line; // without CR LF
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string &name) const;
};

// The room receiver's side of the RTSP dialogue.
class RtspClient {
public:
    explicit RtspClient(uint16_t port, const char *source = nullptr) : tcp_(port, 0, source) {}
    bool connected() const { return tcp_.connected(); }
    TcpClient &tcp() { return tcp_; }

    bool send(const std::string &bytes) { return tcp_.send_all(bytes); }
    // Reads one reply (headers, then a body of its Content-Length).
    std::optional<RtspReply> read_reply(std::chrono::milliseconds deadline = 5000ms);
    std::optional<RtspReply> request(const std::string &bytes, std::chrono::milliseconds deadline = 5000ms);

private:
    TcpClient tcp_;
};

// "METHOD url RTSP/1.0", CSeq, the extra header lines (each ending in CR LF), then the body.
std::string rtsp_request(const std::string &method, const std::string &url, int cseq,
                         const std::string &extra_headers = "", const std::string &body = "");

// A binary property list {"streams": [{"type": type[, "audioFormat": format]}]}.
std::string stream_plist(uint64_t type, std::optional<uint64_t> audio_format = std::nullopt);

// A binary property list turned into XML by plistutil.
std::string plist_to_xml_with_plistutil(const std::string &binary);

// A UDP socket bound to `address` (any port) that sends to 127.0.0.1.
class UdpSender {
public:
    explicit UdpSender(const char *address = "127.0.0.1");
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;
    bool valid() const { return fd_ >= 0; }
    bool send_to(uint16_t port, const std::vector<uint8_t> &datagram);

private:
    int fd_ = -1;
};

std::vector<uint8_t> rtp_packet(uint16_t seq, uint32_t timestamp, const std::vector<uint8_t> &payload);

// A free loopback TCP port at the moment of asking.
uint16_t free_tcp_port();

} // namespace mrxtest
