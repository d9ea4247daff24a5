// What hostile peers cost the mirror receiver: its resident memory under each kind of abuse
// beside its idle memory, how fast the session's receiver is still answered, and the CPU time of
// the receiver's own threads per 1000 hostile connections.
//
// Each case runs in a receiver process of its own (so that memory of one case cannot show in
// the next), and the hostile peer in a child process of that one (so that its sockets and
// buffers are not counted as the receiver's). The peer plays other hosts from 127.0.0.2 up.
#include "ProcStatus.h"
#include "KeyFile.h"
#include "MirrorRx.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// {"streams": [{"type": 96, "audioFormat": 4096}]} as a binary property list.
const std::string kAudioSetupBody(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x57\x73\x74\x72\x65\x61\x6d\x73\xa1\x03\xd2\x04\x05\x06\x07\x5b"
    "\x61\x75\x64\x69\x6f\x46\x6f\x72\x6d\x61\x74\x54\x74\x79\x70\x65\x11\x10\x00\x10\x60\x08\x0b\x13\x15\x1a\x26"
    "\x2b\x2e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x30",
    88);

std::string host(int net, int i) { return "127.0." + std::to_string(net) + "." + std::to_string(i + 1); }

int connect_from(const std::string &source, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // The source port stays zero, so the kernel picks a free one for each connection.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) < 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Blocks until all bytes are handed to the kernel or the connection fails; a failure is not
// reported. MSG_NOSIGNAL turns a write to a connection the receiver has closed into an error
// return, where SIGPIPE would end the peer process.
void send_all(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads until the end of a reply's head and its body (Content-Length); empty on time-out.
std::string read_reply(int fd, std::chrono::milliseconds wait)
{
    // A fixed deadline: a reply that trickles in byte by byte cannot lengthen the wait.
    const auto end = Clock::now() + wait;
    std::string in;
    for (;;) {
        const size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t body = 0;
            const size_t cl = in.find("Content-Length: ");
            // The header counts only if it stands before the empty line, so the same text inside a
            // body is not taken for it. The offset 16 is the length of "Content-Length: ".
            if (cl != std::string::npos && cl < head)
                body = std::stoul(in.substr(cl + 16));
            // With the head ending at offset 30 and a body of 10, the reply is whole at 30 + 4 +
            // 10 = 44 bytes.
            if (in.size() >= head + 4 + body)
                return in;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The remaining time is checked first because poll takes a negative time-out as "wait
        // without end".
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return {};
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A connection closed before the reply is whole gives the same empty result as a time-out.
        if (n <= 0)
            return {};
        in.append(buffer, static_cast<size_t>(n));
    }
}

// `extra` holds whole header lines, each with its own CRLF, since the empty line that ends the
// head is added straight after them. Content-Length is written only for a non-empty body.
std::string request(const char *method, int cseq, const std::string &extra = "", const std::string &body = "")
{
    std::string r =
        std::string(method) + " rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
    if (!body.empty())
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// A 128-byte head, zero but for the payload length in bytes 0 to 3 and the type in bytes 4 and 5,
// both low byte first. Length 4096 (0x1000) becomes 00 10 00 00. No payload is added, so callers
// can announce more than they send.
std::string stream_header(uint32_t length, uint16_t type)
{
    std::string h(128, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(type);
    h[5] = static_cast<char>(type >> 8);
    return h;
}

// CPU seconds of this process's threads named by `names`.
double thread_cpu(const std::vector<std::string> &names)
{
    double ticks = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        // If a thread ends during the walk, its comm file cannot be read, the name stays empty and
        // the thread is passed over.
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        bool wanted = false;
        for (const auto &n : names)
            wanted = wanted || n == name;
        if (!wanted)
            continue;
        std::ifstream stat(base + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // The thread name in field 2 may itself hold spaces or brackets, so splitting starts after
        // the last ')'. Skipping that bracket and the space leads to field 3.
        std::istringstream rest(s.substr(s.rfind(')') + 2));
        std::string field;
        // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 20 + 5
        // ticks give 0.25 s.
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stod(field);
    }
    closedir(dir);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Crosses the pipe to the peer as raw bytes, so it must stay a plain struct without pointers.
struct Ports {
    uint16_t rtsp = 0;
    uint16_t stream = 0;
};

// The hostile peer of one case; keeps what it opened until the receiver says it has measured.
using Attack = void (*)(Ports ports, std::vector<int> &held);

// The baseline: its memory is what the other cases are divided by.
void attack_none(Ports, std::vector<int> &) {}

// Opens 120 connections to each port, 240 in all, from one address.
void attack_idle_and_slow(Ports ports, std::vector<int> &held)
{
    for (uint16_t port : {ports.rtsp, ports.stream}) {
        for (int i = 0; i < 60; ++i)
            held.push_back(connect_from("127.0.0.2", port));
        for (int i = 0; i < 60; ++i) {
            const int fd = connect_from("127.0.0.2", port);
            // Neither message can be completed: the RTSP head lacks its closing empty line, and
            // the stream head stops at 40 of its 128 bytes.
            send_all(fd, port == ports.rtsp ? std::string("OPTIONS * RTSP/1.0\r\nCSeq: ")
                                            : stream_header(4096, 0x101).substr(0, 40));
            held.push_back(fd);
        }
    }
}

// Announces large messages and stops short of their end. The 48 RTSP connections come from six
// addresses, eight each, and the 8 stream connections from two addresses, four each.
void attack_unfinished(Ports ports, std::vector<int> &held)
{
    const std::string chunk(64 * 1024, 'b');
    for (int i = 0; i < 48; ++i) {
        const int fd = connect_from(host(3, i / 8), ports.rtsp);
        send_all(fd,
                 "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: image/jpeg\r\nContent-Length: 4000000\r\n\r\n");
        held.push_back(fd);
    }
    // Only RTSP connections are in `held` here. Sending in rounds makes all bodies grow together,
    // each up to 16 x 64 KiB = 1 MiB of the announced 4000000 bytes.
    for (int round = 0; round < 16; ++round)
        for (int fd : held)
            send_all(fd, chunk);
    // The head announces 2097024 payload bytes but 1945472 follow, so the packet stays 151552
    // bytes short.
    const std::string packet = stream_header(2 * 1024 * 1024 - 128, 0x101) + std::string(1900 * 1024 - 128, 'p');
    for (int i = 0; i < 8; ++i) {
        const int fd = connect_from(host(4, i / 4), ports.stream);
        send_all(fd, packet);
        held.push_back(fd);
    }
}

// Sets up audio on 48 connections, four from each of twelve addresses, and then leaves them
// silent. Waiting up to 2 s for each reply keeps the requests in step with the receiver; the reply
// itself is not checked.
void attack_audio(Ports ports, std::vector<int> &held)
{
    for (int i = 0; i < 48; ++i) {
        const int fd = connect_from(host(5, i / 4), ports.rtsp);
        send_all(fd, request("SETUP", i, "", kAudioSetupBody));
        read_reply(fd, 2000ms);
        held.push_back(fd);
    }
}

// 1000 connections, half to each port, each with a broken or unfinished message, then closed.
void attack_churn(Ports ports, std::vector<int> &)
{
    // The 200 addresses come round five times each. Even rounds go to the RTSP port, half of them
    // garbage with an ending and half a head cut off; odd rounds send 100 bytes of a 128-byte
    // stream head.
    for (int i = 0; i < 1000; ++i) {
        const bool rtsp = i % 2 == 0;
        const int fd = connect_from(host(6, i % 200), rtsp ? ports.rtsp : ports.stream);
        send_all(fd, rtsp ? (i % 4 == 0 ? std::string("\x16\x03\x01garbage\r\n\r\n")
                                        : std::string("OPTIONS * RTSP/1.0\r\nCSe"))
                          : stream_header(64, 0x101).substr(0, 100));
        if (fd >= 0)
            close(fd);
    }
}

// Sent through a pipe as raw bytes, so it must stay trivially copyable. The defaults are also what
// a failed case shows; answer_ms remains -1 if no reply came within 5 s.
struct Figures {
    long rss_kb = 0;
    long hwm_kb = 0;
    double answer_ms = -1; // the session receiver's OPTIONS, while the abuse holds
    double rx_cpu_s = 0;   // the receiver's threads during the abuse
    size_t rtsp_peak = 0, stream_peak = 0;
};

void *audio_init(void *, void *, int, int, int, const char *, int) { return nullptr; }
void audio_data(void *, void *, void *, const char *, const uint8_t *, int, int) {}
void audio_stop(void *, void *, void *, const char *, int) {}
void video_frame(int, const uint8_t *, uint32_t, int, void *, const char *) {}

// Runs one case in this (fresh) process; writes its figures to `out`.
void run_case(Attack attack, const std::string &pem, int out)
{
    // `to_peer` carries the ports and later the byte that ends the case; `from_peer` carries the
    // byte that says the attack is in place.
    int to_peer[2], from_peer[2];
    if (pipe(to_peer) < 0 || pipe(from_peer) < 0)
        _exit(2);
    const pid_t peer = fork(); // before any receiver thread exists
    if (peer == 0) {
        Ports ports;
        // Blocks until the parent has started the receiver and knows its ports.
        if (read(to_peer[0], &ports, sizeof ports) != sizeof ports)
            _exit(1);
        std::vector<int> held;
        attack(ports, held);
        const char ready = 1;
        (void)!write(from_peer[1], &ready, 1);
        // Holds every socket in `held` open while the parent measures; the exit below closes them.
        char done;
        (void)!read(to_peer[0], &done, 1);
        _exit(0);
    }

    static IFPCallBack table{nullptr, video_frame, nullptr, audio_init, audio_data, audio_stop};
    MirrorRxConfig config;
    config.private_key_pem = pem;
    config.hardware_address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Port 0 lets the system choose free ports, so the real numbers are read from the listen state
    // after the start.
    config.rtsp_port = 0;
    config.stream_port = 0;
    config.bind_address = "127.0.0.1";
    mirror_rxservice *service = mirror_rxservice_init(&table, config);
    mirror_rxservice_start(service);
    const MirrorRxListenState state = mirror_rxservice_listen_state(service);
    const Ports ports{state.rtsp_port, state.stream_port};
    std::this_thread::sleep_for(200ms);

    // These must equal the names the receiver's threads carry in /proc; a name without a match
    // adds nothing and raises no error.
    const std::vector<std::string> rx_threads = {"rx.rtsp", "rx.stream", "rx.audio"};
    // Taken before the ports are sent, so the peer cannot have connected yet and start-up work up
    // to here is left out.
    const double cpu_before = thread_cpu(rx_threads);
    (void)!write(to_peer[1], &ports, sizeof ports);
    char ready;
    (void)!read(from_peer[0], &ready, 1);
    std::this_thread::sleep_for(1000ms); // the receiver settles (idle audio sessions show here)

    Figures f;
    const int session = connect_from("127.0.0.1", ports.rtsp);
    // The clock starts after the connect, so the figure covers the request and its reply only.
    const auto asked = Clock::now();
    send_all(session, request("OPTIONS", 1));
    if (!read_reply(session, 5000ms).empty())
        f.answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    close(session);
    // Includes the settling second and the one OPTIONS request. Threads that have already ended
    // are no longer listed in /proc, so their time is not in the sum.
    f.rx_cpu_s = thread_cpu(rx_threads) - cpu_before;
    // Read while the peer still holds its connections; VmHWM is the highest resident size this
    // process has reached.
    f.rss_kb = bench::procStatusKb("VmRSS:");
    f.hwm_kb = bench::procStatusKb("VmHWM:");
    const MirrorRxUsage usage = mirror_rxservice_usage(service);
    f.rtsp_peak = usage.rtsp_pending_peak;
    f.stream_peak = usage.stream_pending_peak;

    // Must follow the measurements, because the peer drops its connections on this byte.
    const char done = 1;
    (void)!write(to_peer[1], &done, 1);
    waitpid(peer, nullptr, 0);
    mirror_rxservice_stop(service);
    mirror_rxservice_destroy(service);
    (void)!write(out, &f, sizeof f);
}

Figures run_isolated(Attack attack, const std::string &pem)
{
    int pipefd[2];
    Figures f;
    if (pipe(pipefd) < 0)
        return f;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The receiver's own lines (standard output) are not part of the figures.
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(3);
        run_case(attack, pem, pipefd[1]);
        _exit(0);
    }
    // While the parent kept its own write end open, the read below would never see the end of the
    // pipe if the child died without writing.
    close(pipefd[1]);
    if (read(pipefd[0], &f, sizeof f) != sizeof f)
        f = Figures{};
    close(pipefd[0]);
    waitpid(child, nullptr, 0);
    return f;
}

} // namespace

int main()
{
    // Made once, before the first fork, so that no case pays for key generation.
    const std::string pem = mirrorrx::keyfile_generate_pem();
    struct Case {
        const char *name;
        Attack attack;
    };
    // The idle case must come first, as the first non-zero RSS becomes the divisor of the "x idle"
    // column.
    const Case cases[] = {
        {"idle", attack_none},
        {"60 idle + 60 slow per port", attack_idle_and_slow},
        {"unfinished bodies/packets", attack_unfinished},
        {"48 audio SETUPs, idle", attack_audio},
        {"1000 broken connections", attack_churn},
    };
    std::printf("%-28s %9s %7s %9s %11s %10s %12s %12s\n", "case", "RSS MiB", "x idle", "HWM MiB", "answer ms",
                "rx CPU ms", "rtsp held", "stream held");
    double idle_rss = 0;
    for (const Case &c : cases) {
        const Figures f = run_isolated(c.attack, pem);
        const double rss = f.rss_kb / 1024.0;
        if (idle_rss == 0)
            idle_rss = rss;
        std::printf("%-28s %9.1f %7.2f %9.1f %11.2f %10.1f %12zu %12zu\n", c.name, rss,
                    idle_rss > 0 ? rss / idle_rss : 0, f.hwm_kb / 1024.0, f.answer_ms, f.rx_cpu_s * 1000.0, f.rtsp_peak,
                    f.stream_peak);
        std::fflush(stdout);
    }
    std::printf("rx CPU ms: the receiver's own threads from the first hostile byte to the measurement "
                "(for \"1000 broken connections\": per 1000 hostile connections)\n");
    return 0;
}
