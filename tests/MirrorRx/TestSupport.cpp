/*
 * Gives tests the client end of loopback connections: TCP and UDP sockets, RTSP requests and
 * replies and RTP datagrams, along with temporary files and tool runs. Bytes received over TCP
 * collect in pending_, which TcpClient's reads share with RtspClient::read_reply, so whatever
 * arrives beyond one message is kept for the next call. A socket that can't be set up leaves fd_
 * at -1, which connected() and valid() report, so tests check those before sending. The read loops
 * turn their deadline into one fixed end time, so many small arrivals can't stretch the wait.
 */
#include "TestSupport.h"

#include "KeyFile.h"
#include "ProcessRunner.h"

#include <plist/plist.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mrxtest {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at zero because poll takes a negative timeout as "wait forever"; with zero it still
// reports data that has already arrived.
int remaining_ms(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so the template must be a writable string. An empty
    // TMPDIR counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/mirrorrx-test-XXXXXX";
    // If this fails, path_ stays empty and the destructor has nothing to remove.
    if (mkdtemp(templ.data()))
        path_ = templ;
}

TempDir::~TempDir()
{
    if (!path_.empty())
        std::filesystem::remove_all(path_);
}

CommandResult run_command(const std::vector<std::string> &argv)
{
    const testsupport::ProcessResult r = testsupport::runProcess(argv);
    // The error text follows all of the standard output, so the two are not interleaved in the
    // order they were written.
    return {r.exitCode, r.out + r.err};
}

bool write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string read_file(const std::string &path)
{
    // A missing file and an empty one both give an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string &test_key_pem()
{
    // The static is initialised once even when threads race here, and the reference stays valid
    // for the rest of the run.
    static const std::string pem = mirrorrx::keyfile_generate_pem();
    return pem;
}

TcpClient::TcpClient(uint16_t port, int rcvbuf, const char *source)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    // Must come before connect, because the TCP window scale is settled during the handshake.
    if (rcvbuf > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // The port stays 0, so the kernel picks one; the peer sees `source` as the address of the
    // connection.
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) < 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() { close(); }

void TcpClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting the descriptor lets the destructor run after an explicit close without closing a
    // number that may have been reused.
    fd_ = -1;
}

bool TcpClient::send_all(const std::string &data) { return send_all(data.data(), data.size()); }

bool TcpClient::send_all(const void *data, size_t length)
{
    const auto *p = static_cast<const char *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test process. send may also take only part of the data, hence the loop.
        const ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string TcpClient::read_exactly(size_t count, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    // Bytes held from earlier reads count first: with 10 pending and a count of 4, the socket
    // isn't touched and 6 bytes stay.
    while (pending_.size() < count) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    // After a timeout, close or error this returns fewer bytes than asked, possibly none, and
    // takes them out of pending_.
    const size_t take = std::min(count, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

bool TcpClient::wait_closed(std::chrono::milliseconds deadline, std::string *drained)
{
    const auto end = Clock::now() + deadline;
    // Bytes left by earlier reads also came before the close, so they go in first; without
    // `drained` they are dropped.
    if (drained)
        *drained = pending_;
    pending_.clear();
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close, and an error such as a reset counts as closed too; EINTR and
        // EAGAIN only mean another try.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
        if (n > 0 && drained)
            drained->append(buffer, static_cast<size_t>(n));
    }
}

bool TcpClient::readable_within(std::chrono::milliseconds wait)
{
    // Bytes already moved into pending_ are no longer visible to poll.
    if (!pending_.empty())
        return true;
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<std::string> RtspReply::header(const std::string &name) const
{
    // Names compare without regard to case, and the first match wins when a header is repeated.
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<RtspReply> RtspClient::read_reply(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    std::string &buf = tcp_.pending_;
    size_t head_end;
    // The whole buffer is searched each time, since the blank line may be split between two recv
    // calls. On a timeout the partial reply stays in pending_, so a later call can go on from it.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        pollfd pfd{tcp_.fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = recv(tcp_.fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buf.append(chunk, static_cast<size_t>(n));
    }
    RtspReply reply;
    const std::string head = buf.substr(0, head_end);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    reply.status_line = line;
    size_t content_length = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // For "CSeq: 3" the colon is at 4, so the name is the first 4 characters and the value
        // starts at 6. Lines without ": " are skipped.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        if (strcasecmp(reply.headers.back().first.c_str(), "Content-Length") == 0)
            content_length = std::stoul(reply.headers.back().second);
    }
    // The 4 is the CR LF CR LF: a head of 50 bytes with Content-Length 10 makes 64. Without that
    // header the body is empty.
    const size_t total = head_end + 4 + content_length;
    while (buf.size() < total) {
        pollfd pfd{tcp_.fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = recv(tcp_.fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buf.append(chunk, static_cast<size_t>(n));
    }
    reply.raw = buf.substr(0, total);
    reply.body = buf.substr(head_end + 4, content_length);
    // Only a complete reply is removed; the start of a following one stays for the next read.
    buf.erase(0, total);
    return reply;
}

std::optional<RtspReply> RtspClient::request(const std::string &bytes, std::chrono::milliseconds deadline)
{
    if (!send(bytes))
        return std::nullopt;
    return read_reply(deadline);
}

std::string rtsp_request(const std::string &method, const std::string &url, int cseq, const std::string &extra_headers,
                         const std::string &body)
{
    std::string out = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra_headers;
    // The length is derived from the body here, so extra_headers should not carry its own
    // Content-Length.
    if (!body.empty())
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::string stream_plist(uint64_t type, std::optional<uint64_t> audio_format)
{
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    if (audio_format)
        plist_dict_set_item(stream, "audioFormat", plist_new_uint(*audio_format));
    // The containers take ownership of what is added to them, so freeing root at the end frees the
    // whole tree.
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // The length is passed because a binary property list may contain zero bytes.
    std::string out(bin, length);
    free(bin);
    plist_free(root);
    return out;
}

std::string plist_to_xml_with_plistutil(const std::string &binary)
{
    TempDir dir;
    const std::string in = dir.file("in.plist");
    const std::string out = dir.file("out.xml");
    write_file(in, binary);
    const CommandResult result = run_command({"plistutil", "-i", in, "-o", out});
    // The failure text takes the place of the XML, so a comparison in the test shows what the tool
    // said.
    if (result.status != 0)
        return "plistutil failed: " + result.output;
    return read_file(out);
}

UdpSender::UdpSender(const char *address)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    // Port 0 lets the kernel choose; the address is what receivers see as the sender.
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UdpSender::~UdpSender()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpSender::send_to(uint16_t port, const std::vector<uint8_t> &datagram)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram is sent whole or not at all, so any other result is a failure.
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ==
           static_cast<ssize_t>(datagram.size());
}

std::vector<uint8_t> rtp_packet(uint16_t seq, uint32_t timestamp, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> packet(12 + payload.size());
    packet[0] = 0x80; // version 2
    packet[1] = 0x60; // payload type 96
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    // Most significant byte first, as RTP requires: 0x01020304 becomes 01 02 03 04 in bytes 4 to
    // 7.
    for (int i = 0; i < 4; ++i)
        packet[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    // The RTP synchronisation source, fixed so that all packets appear to belong to one stream.
    packet[8] = 0x12;
    packet[9] = 0x34;
    packet[10] = 0x56;
    packet[11] = 0x78;
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

uint16_t free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 makes the kernel assign a port, which getsockname then reads back. The
    // socket is closed before returning so that the caller's server can bind that port.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace mrxtest
