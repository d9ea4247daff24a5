// The cast pipeline against ffmpeg, side by side in one run.
//
// Under a private Xvfb of 1920x1080, with three contents (a page scrolling at
// 60 Hz, a 960x540 moving picture playing on a still page, a still screen),
// each case runs for a few seconds:
//   - ours: this program started again as a child that casts (capture,
//     encode, packets, TCP) to a receiver in this process, on the
//     display-stream road and on the screen-input road;
//   - ffmpeg: "ffmpeg -f x11grab ... -pix_fmt yuv420p -c:v libx264 -preset
//     ultrafast -tune zerolatency -bf 0" at the same size, frame rate and bit
//     rate, writing its H.264 in an MPEG-TS stream (which carries each
//     picture's grab time) to a TCP sink in this process.
// Everything of the benchmark runs on cores 0 and 1: the measured process,
// the X server, the screen animator and the receivers (the other cores may be
// busy with anything); the load of those two cores is recorded with every
// run, with the share of processes that are not the benchmark's, so a run
// disturbed by others shows as such.
//
// Two modes, each case in both: "normal", and "limited", a slower machine of
// the same kind: a spinning process pinned to each of the two cores, a little
// below the priority of everything else there, takes its share of each core
// while the benchmark's threads want it, so every thread (the X server's too)
// runs at about 0.6 of its speed, as on cores of a lower clock (a 60 fps
// picture then takes one x264 thread more than half a frame time, as on the
// slower laptops). A cgroup bandwidth limit would not do: it caps the sum
// over all threads, and a lone thread, such as one x264 thread, would still
// run at full speed. CPU figures are CPU time, so they are not raised in the
// limited mode; frame rates and latencies show the slower machine.
//
// Every case is repeated (VEMORA_BENCH_REPS, default 3), the repetitions
// interleaved, every other one in the opposite order; every repetition is
// printed, then the median and spread. VEMORA_BENCH_MODES picks the modes
// ("normal,limited" by default), VEMORA_BENCH_SECONDS the measured time of a
// run (7 by default); --benchmark_filter picks cases.
//
// Figures per case: CPU per frame and per second of wall time, of the
// measured process and of the X server above what the animator alone costs
// it (the X server copies the screen for the capture, so its share is the
// capture's cost too; the ratios to ffmpeg count both); frames per second
// held; capture-to-receiver latency (ours: a frame is stamped with the
// capture time of its picture, also when re-sent; ffmpeg: the grab time its
// stream carries for the picture; median and p99 over every frame of every
// repetition); the video stream's bit rate as it arrived (both encoders are
// given the same rate: a cheaper picture must not be a smaller one); peak RSS
// of the casting child. Also the AAC-ELD encode cost per 480-sample frame.
//
// Aims: changing screen at or below 0.6x ffmpeg's CPU per frame, and at or
// below 1x at 60 fps in the limited mode; still screen at or below 0.05x
// ffmpeg's CPU per second on both roads; the frame rate held wherever
// ffmpeg holds it (a case more than 5% under its rate is flagged); latency
// median under 10 ms and p99 under 25 ms (limited mode: 16 and 33 ms).

#include "ProcStatus.h"
#include "ProcessRunner.h"
#include "XServer.h"
#include "Discovery/Device.h"
#include "Mirror/VideoSessionBase.h"
#include "Platform/FdkAACEncoder.h"
#include "Platform/Log.h"
#include "Rtsp/RTSPClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr long kBitRate = 3355443;         // the display-stream road's rate at 1080 lines
constexpr long kMaxRateBits = 1048576 * 8; // its data-rate limit, bytes per second in bits
constexpr double kWarmup = 2.5;            // seconds before measuring (covers an encoder restart)

// Seconds measured per run (VEMORA_BENCH_SECONDS; 7 by default: with three
// repetitions, over 1000 frames at 50 fps and more).
double measureSeconds()
{
    static const double seconds = [] {
        const char *text = std::getenv("VEMORA_BENCH_SECONDS");
        const double v = text ? std::atof(text) : 0;
        return v >= 1 ? v : 7.0;
    }();
    return seconds;
}

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t wallClockUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The benchmark's cores: 0 and 1 on a machine of four cores and more (the
// others are left to whatever else runs), all of them on a smaller one.
bool hasOwnCores() { return std::thread::hardware_concurrency() >= 4; }

// Puts the calling thread (and what it starts) on the benchmark's cores, or
// on the one core given.
void pinToBenchCores(int onlyCore = -1)
{
    if (!hasOwnCores())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (onlyCore >= 0) {
        CPU_SET(onlyCore, &set);
    } else {
        CPU_SET(0, &set);
        CPU_SET(1, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// Children inherit the benchmark's cores. Their output is dropped unless
// VEMORA_BENCH_VERBOSE is set.
pid_t spawn(const std::vector<std::string> &args)
{
    const bool quiet = !std::getenv("VEMORA_BENCH_VERBOSE");
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (quiet) {
        FILE *null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
    }
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void stopChild(pid_t pid, int sig = SIGTERM)
{
    if (pid <= 0)
        return;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The limited mode's load: a process spinning on one core at a lower
// priority (nice VEMORA_BENCH_LIMIT_NICE, 2 by default), which takes its
// weight's share of that core from whatever else wants it: at nice 2 (weight
// 655 against 1024) every thread of the benchmark runs at about 0.61 of the
// core's speed, at nice 0 at half. Forked without exec; it only spins.
int limitNice()
{
    const char *text = std::getenv("VEMORA_BENCH_LIMIT_NICE");
    return text ? std::clamp(std::atoi(text), 0, 19) : 2;
}

double limitedSpeed()
{
    // The scheduler's weights of nice 0 to 19.
    static const int kWeights[20] = {1024, 820, 655, 526, 423, 335, 272, 215, 172, 137,
                                     110,  87,  70,  56,  45,  36,  29,  23,  18,  15};
    return 1024.0 / (1024.0 + kWeights[limitNice()]);
}

pid_t startSpinner(int core)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    pinToBenchCores(core);
    [[maybe_unused]] const int niced = nice(limitNice());
    for (;;)
        __asm__ volatile("" ::: "memory");
}

// The spinners of one limited-mode run, one per benchmark core.
class Spinners {
public:
    explicit Spinners(bool on)
    {
        if (on && hasOwnCores())
            for (int core : {0, 1})
                m_pids.push_back(startSpinner(core));
    }
    ~Spinners()
    {
        for (pid_t pid : m_pids)
            stopChild(pid, SIGKILL);
    }
    const std::vector<pid_t> &pids() const { return m_pids; }

private:
    std::vector<pid_t> m_pids;
};

// CPU seconds (user + system, all threads) of a live process.
double cpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of a live process's threads from the scheduler's nanosecond
// counts (threads that ended are not in it): for a short baseline, where
// clock ticks are too coarse.
double cpuSecondsFine(pid_t pid)
{
    double sum = 0;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "schedstat");
        double ns = 0;
        if (f >> ns)
            sum += ns / 1e9;
    }
    return sum;
}

int listenLoopback(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts connections and hands each one's bytes to `onData` until stopped.
class TcpSink {
public:
    using OnData = std::function<void(int fd, const char *data, size_t n)>;
    explicit TcpSink(OnData onData) : m_onData(std::move(onData))
    {
        m_listen = listenLoopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TcpSink()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::uint16_t port() const { return m_port; }

private:
    void run()
    {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        std::vector<char> buf(1 << 20);
        while (!m_stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    fds.push_back({c, POLLIN, 0});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + long(i));
                    --i;
                    continue;
                }
                m_onData(fds[i].fd, buf.data(), size_t(n));
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    OnData m_onData;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Arrival times of frames, shared by the receivers, with the frame's
// latency where the stream itself says when its picture was grabbed, and the
// video stream's bytes as they arrive (H.264 and codec configuration, without
// the containers' own headers), so that both sides are seen to spend the same
// bit rate.
struct Arrivals {
    struct Frame {
        std::int64_t us;         // steady clock
        double latencyMs = -1e9; // none
    };
    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<std::pair<std::int64_t, std::size_t>> bytes; // arrival, count
    void add(std::int64_t t, double latencyMs = -1e9)
    {
        std::lock_guard l(mutex);
        frames.push_back({t, latencyMs});
    }
    void addBytes(std::int64_t t, std::size_t n)
    {
        std::lock_guard l(mutex);
        bytes.emplace_back(t, n);
    }
    std::vector<Frame> snapshot()
    {
        std::lock_guard l(mutex);
        return frames;
    }
    // Bits per second of the stream that arrived in [t0, t1).
    double bitRate(std::int64_t t0, std::int64_t t1)
    {
        std::lock_guard l(mutex);
        double sum = 0;
        for (const auto &[t, n] : bytes)
            if (t >= t0 && t < t1)
                sum += double(n);
        return t1 > t0 ? sum * 8 / (double(t1 - t0) / 1e6) : 0;
    }
};

// The receiver of our cast: RTSP replies (one encoder change asking for the
// case's frame rate and bit rate) and the mirror stream's frame packets.
class CastReceiver {
public:
    CastReceiver(int fps, Arrivals &arrivals) : m_fps(fps), m_arrivals(arrivals)
    {
        m_rtsp = std::make_unique<TcpSink>([this](int fd, const char *d, size_t n) { onRtsp(fd, d, n); });
        m_video = std::make_unique<TcpSink>([this](int, const char *d, size_t n) { onVideo(d, n); });
    }
    std::uint16_t rtspPort() const { return m_rtsp->port(); }
    std::uint16_t videoPort() const { return m_video->port(); }

private:
    void onRtsp(int fd, const char *d, size_t n)
    {
        m_rtspBuf.append(d, n);
        for (;;) {
            const auto end = m_rtspBuf.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            const std::string head = m_rtspBuf.substr(0, end);
            size_t length = 0;
            if (const auto cl = head.find("Content-Length: "); cl != std::string::npos)
                length = std::stoul(head.substr(cl + 16));
            if (m_rtspBuf.size() < end + 4 + length)
                return;
            m_rtspBuf.erase(0, end + 4 + length);
            std::string cseq = "0";
            if (const auto c = head.find("CSeq: "); c != std::string::npos)
                cseq = head.substr(c + 6, head.find("\r\n", c) - c - 6);
            std::string body;
            if (head.rfind("OPTIONS", 0) == 0 && !m_changeSent) {
                m_changeSent = true;
                body = "{\"casting_win_width\":" + std::to_string(kWidth) +
                       ",\"casting_win_height\":" + std::to_string(kHeight) +
                       ",\"Framerate\":" + std::to_string(m_fps) +
                       ",\"feature\":1,\"bitrate\":" + std::to_string(kBitRate) + "}";
            }
            std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
            if (!body.empty())
                reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            reply += "\r\n" + body;
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    void onVideo(const char *d, size_t n)
    {
        m_videoBuf.append(d, n);
        while (m_videoBuf.size() >= 128) {
            const auto *h = reinterpret_cast<const std::uint8_t *>(m_videoBuf.data());
            const std::uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (std::uint32_t(h[3]) << 24);
            if (m_videoBuf.size() < 128 + size_t(length))
                return;
            const int type = h[4] | (h[5] << 8);
            const std::int64_t now = nowUs();
            if (type == 0x101 || type == 0x103)
                m_arrivals.add(now);
            m_arrivals.addBytes(now, length);
            m_videoBuf.erase(0, 128 + length);
        }
    }

    int m_fps;
    Arrivals &m_arrivals;
    std::unique_ptr<TcpSink> m_rtsp;
    std::unique_ptr<TcpSink> m_video;
    std::string m_rtspBuf;
    std::string m_videoBuf;
    bool m_changeSent = false;
};

// ffmpeg's output: an MPEG-TS stream of one video stream, one PES packet a
// picture, whose presentation time is the picture's grab time (x11grab
// stamps frames with the wall clock; -copyts keeps the stamps, in 90 kHz
// ticks modulo 2^33). A picture arrives in one flush, so its first packet's
// arrival is the picture's.
class TsReceiver {
public:
    explicit TsReceiver(Arrivals &arrivals) : m_arrivals(arrivals)
    {
        m_sink = std::make_unique<TcpSink>([this](int, const char *d, size_t n) { onData(d, n); });
    }
    std::uint16_t port() const { return m_sink->port(); }

private:
    static constexpr size_t kPacket = 188;
    static constexpr std::int64_t kTickMask = (std::int64_t(1) << 33) - 1;

    void onData(const char *d, size_t n)
    {
        m_buf.append(d, n);
        size_t at = 0;
        while (m_buf.size() - at >= kPacket) {
            const auto *p = reinterpret_cast<const std::uint8_t *>(m_buf.data() + at);
            if (p[0] != 0x47) { // find the packets' rhythm again
                ++at;
                continue;
            }
            onPacket(p);
            at += kPacket;
        }
        m_buf.erase(0, at);
    }
    void onPacket(const std::uint8_t *p)
    {
        const bool unitStart = p[1] & 0x40;
        const int pid = ((p[1] & 0x1f) << 8) | p[2];
        const int control = (p[3] >> 4) & 3;
        size_t at = 4;
        if (control & 2)
            at += 1 + p[4];
        if (pid == m_videoPid && (control & 1) && at < kPacket) {
            // The video stream's payload; the PES headers (a few bytes a
            // picture) are counted with it.
            m_arrivals.addBytes(nowUs(), kPacket - at);
        }
        if (!unitStart || !(control & 1) || at + 14 > kPacket)
            return;
        const std::uint8_t *pes = p + at;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xf0) != 0xe0)
            return; // not a video PES
        if (m_videoPid < 0) {
            m_videoPid = pid;
            m_arrivals.addBytes(nowUs(), kPacket - at);
        }
        double latencyMs = -1e9;
        if (pes[7] & 0x80) {
            const std::int64_t pts = (std::int64_t((pes[9] >> 1) & 7) << 30) | (std::int64_t(pes[10]) << 22) |
                                     (std::int64_t(pes[11] >> 1) << 15) | (std::int64_t(pes[12]) << 7) |
                                     std::int64_t(pes[13] >> 1);
            const std::int64_t now = (wallClockUs() * 9 / 100) & kTickMask;
            std::int64_t ticks = (now - pts) & kTickMask;
            if (ticks > (kTickMask >> 1))
                ticks -= kTickMask + 1;
            latencyMs = double(ticks) / 90.0;
        }
        m_arrivals.add(nowUs(), latencyMs);
    }
    Arrivals &m_arrivals;
    std::unique_ptr<TcpSink> m_sink;
    std::string m_buf;
    int m_videoPid = -1;
};

// Busy and total jiffies of cores 0 and 1 (the benchmark's cores).
struct CoreTimes {
    double busy = 0;
    double total = 0;
};
CoreTimes pinnedCoreTimes()
{
    CoreTimes t;
    std::ifstream f("/proc/stat");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("cpu0 ", 0) != 0 && line.rfind("cpu1 ", 0) != 0)
            continue;
        std::istringstream in(line.substr(5));
        double v[8] = {};
        for (double &x : v)
            in >> x;
        const double all = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
        t.total += all;
        t.busy += all - v[3] - v[4]; // not idle, not waiting for I/O
    }
    return t;
}

struct Result {
    double cpuPerFrame = 0;  // seconds, the measured process alone
    double cpuPerSecond = 0; // seconds of CPU per second of wall time, the measured process alone
    // The X server's CPU above what the animator alone costs it, per second.
    double xPerSecond = 0;
    double fps = 0;
    double latencyMedianMs = -1e9; // none
    double latencyP99Ms = -1e9;
    double rssMb = 0;
    double mbitPerSecond = 0; // the video stream's bit rate as it arrived
    long frames = 0;
    // Load of the two pinned cores during the measurement: busy share of
    // both, and the cores' busy time spent by processes that are not the
    // benchmark's (core-seconds per second).
    double pinnedBusy = 0;
    double pinnedOthers = 0;
    std::vector<double> latenciesMs;

    double xPerFrame() const { return frames > 0 ? xPerSecond * (double(frames) / fps) / double(frames) : 0; }
    // The capture's whole cost: the measured process and its share of the X server.
    double totalPerSecond() const { return cpuPerSecond + xPerSecond; }
    double totalPerFrame() const { return fps > 0 ? totalPerSecond() / fps : 0; }
};

struct Environment {
    std::unique_ptr<testsupport::XServer> xvfb;
    std::string self;
    std::string xdg;
    std::string error;

    static Environment &get()
    {
        static Environment env;
        return env;
    }
    ~Environment()
    {
        xvfb.reset();
        if (xdg.rfind("/tmp/bench-cast-", 0) == 0)
            std::filesystem::remove_all(xdg);
    }

private:
    Environment()
    {
        pinToBenchCores(); // the X server and every child inherit the cores
        char path[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        self = n > 0 ? std::string(path, size_t(n)) : "bench_cast";
        char tmpl[] = "/tmp/bench-cast-XXXXXX";
        xdg = mkdtemp(tmpl) ? tmpl : "/tmp";
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            setenv(v, xdg.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
        xvfb = testsupport::XServer::startXvfb(kWidth, kHeight, &error);
    }
};

std::vector<std::string> ffmpegCommand(const std::string &display, int fps, std::uint16_t port)
{
    return {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", std::to_string(fps),
            "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", display, "-pix_fmt", "yuv420p",
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-bf", "0", "-b:v",
            std::to_string(kBitRate), "-maxrate", std::to_string(kMaxRateBits), "-bufsize",
            std::to_string(kMaxRateBits),
            // The grab times go out as the pictures' times, at full precision,
            // and every picture is written as soon as it is encoded.
            "-copyts", "-enc_time_base", "-1", "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f",
            "mpegts", "tcp://127.0.0.1:" + std::to_string(port)};
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// One case: mode ("normal", "limited"), who ("ours-display", "ours-screen",
// "ffmpeg"), frame rate, screen.
Result runCase(const std::string &mode, const std::string &who, int fps, const std::string &content)
{
    Environment &env = Environment::get();
    Result r;
    const double measure = measureSeconds();
    const Spinners spinners(mode == "limited");
    const pid_t animator =
        spawn({env.self.substr(0, env.self.rfind('/')) + "/bench_screen_animator", env.xvfb->display(), "60", content});
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the page is drawn
    // What the animator alone costs the X server, per second: a second
    // before the case and one after it, so that a drift of the machine's speed
    // in between does not land on the capture's share.
    const pid_t xPid = env.xvfb->pid();
    const auto xAloneRate = [&] {
        const double xIdle0 = cpuSecondsFine(xPid);
        const std::int64_t idle0 = nowUs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return (cpuSecondsFine(xPid) - xIdle0) / (double(nowUs() - idle0) / 1e6);
    };
    const double xIdleBefore = xAloneRate();

    Arrivals arrivals;
    std::unique_ptr<CastReceiver> castRx;
    std::unique_ptr<TsReceiver> tsRx;
    pid_t measured = -1;
    const std::string latencyFile = env.xdg + "/latency.txt";
    std::remove(latencyFile.c_str());
    const double total = kWarmup + measure + 1.0;
    if (who == "ffmpeg") {
        tsRx = std::make_unique<TsReceiver>(arrivals);
        measured = spawn(ffmpegCommand(env.xvfb->display(), fps, tsRx->port()));
    } else {
        castRx = std::make_unique<CastReceiver>(fps, arrivals);
        measured = spawn({env.self, "--cast-child", std::to_string(castRx->rtspPort()),
                          std::to_string(castRx->videoPort()), env.xvfb->display(),
                          who == "ours-screen" ? "screenInput" : "displayStream", std::to_string(total), latencyFile});
    }
    // Everything of the benchmark on its cores but the measured process and
    // the X server (whose CPU is counted apart).
    const auto benchOwn = [&] {
        double sum = cpuSeconds(getpid()) + cpuSeconds(animator);
        for (pid_t pid : spinners.pids())
            sum += cpuSeconds(pid);
        return sum;
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmup));
    const double cpu0 = cpuSeconds(measured);
    const double x0 = cpuSecondsFine(xPid);
    const double own0 = benchOwn();
    const CoreTimes cores0 = pinnedCoreTimes();
    const std::int64_t t0 = nowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(measure));
    const double cpu1 = cpuSeconds(measured);
    const double x1 = cpuSecondsFine(xPid);
    const double own1 = benchOwn();
    const CoreTimes cores1 = pinnedCoreTimes();
    const std::int64_t t1 = nowUs();
    r.rssMb = double(bench::procStatusKb("VmHWM:", measured)) / 1024.0;
    if (who == "ffmpeg") {
        stopChild(measured, SIGINT);
    } else {
        int status = 0;
        waitpid(measured, &status, 0); // the child ends itself and writes its capture times
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server has let go of the capture
    const double xIdleRate = (xIdleBefore + xAloneRate()) / 2;
    stopChild(animator, SIGKILL);

    const auto arrived = arrivals.snapshot();
    const long frames = long(std::count_if(arrived.begin(), arrived.end(),
                                           [&](const Arrivals::Frame &f) { return f.us >= t0 && f.us < t1; }));
    const double seconds = double(t1 - t0) / 1e6;
    r.frames = frames;
    r.fps = double(frames) / seconds;
    r.mbitPerSecond = arrivals.bitRate(t0, t1) / 1e6;
    r.cpuPerSecond = (cpu1 - cpu0) / seconds;
    r.cpuPerFrame = frames > 0 ? (cpu1 - cpu0) / double(frames) : 0;
    r.xPerSecond = std::max(0.0, (x1 - x0) / seconds - xIdleRate);
    if (cores1.total > cores0.total) {
        const double share = (cores1.busy - cores0.busy) / (cores1.total - cores0.total);
        r.pinnedBusy = share;
        const double ours = ((cpu1 - cpu0) + (x1 - x0) + (own1 - own0)) / seconds;
        r.pinnedOthers =
            std::max(0.0, share * (hasOwnCores() ? 2 : double(std::thread::hardware_concurrency())) - ours);
    }

    std::vector<double> lat;
    if (who == "ffmpeg") {
        for (const auto &f : arrived)
            if (f.us >= t0 && f.us < t1 && f.latencyMs > -1e8)
                lat.push_back(f.latencyMs);
    } else {
        std::ifstream f(latencyFile);
        std::vector<std::int64_t> captured;
        std::int64_t v = 0;
        while (f >> v)
            captured.push_back(v);
        for (size_t i = 0; i < std::min(captured.size(), arrived.size()); ++i)
            if (arrived[i].us >= t0 && arrived[i].us < t1)
                lat.push_back(double(arrived[i].us - captured[i]) / 1000.0);
    }
    r.latenciesMs = lat;
    if (!lat.empty()) {
        r.latencyMedianMs = percentile(lat, 0.5);
        r.latencyP99Ms = percentile(lat, 0.99);
    }
    return r;
}

// One repetition of a case; the cases of one repetition run one after the
// other, and the repetitions follow each other, so a slow spell of the
// machine touches every case alike.
std::map<std::string, std::vector<Result>> g_runs; // by case, in repetition order

std::string caseName(const std::string &mode, const std::string &who, int fps, const std::string &content)
{
    return "Cast/" + mode + "/" + who + "/" + std::to_string(fps) + "fps/" + content;
}

void registerCase(const std::string &mode, const std::string &who, int fps, const std::string &content, int repetition)
{
    const std::string base = caseName(mode, who, fps, content);
    const std::string name = base + "/rep" + std::to_string(repetition);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State &state) {
                                     Environment &env = Environment::get();
                                     if (!env.error.empty()) {
                                         state.SkipWithError(env.error.c_str());
                                         for (auto _ : state) {}
                                         return;
                                     }
                                     Result r;
                                     for (auto _ : state) {
                                         r = runCase(mode, who, fps, content);
                                         state.SetIterationTime(measureSeconds());
                                     }
                                     g_runs[base].push_back(r);
                                     state.counters["cpu_ms_per_frame"] = r.cpuPerFrame * 1000;
                                     state.counters["x_ms_per_frame"] = r.xPerFrame() * 1000;
                                     state.counters["cpu_per_s"] = r.cpuPerSecond;
                                     state.counters["fps"] = r.fps;
                                     state.counters["rss_MB"] = r.rssMb;
                                     state.counters["Mbit_per_s"] = r.mbitPerSecond;
                                     state.counters["pinned_busy"] = r.pinnedBusy;
                                     state.counters["pinned_others"] = r.pinnedOthers;
                                     if (r.latencyMedianMs > -1e8) {
                                         state.counters["lat_med_ms"] = r.latencyMedianMs;
                                         state.counters["lat_p99_ms"] = r.latencyP99Ms;
                                     }
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

struct AccessUnits : Platform::FdkAACEncoderDelegate {
    long units = 0;
    void gotAACEncodedData(const QByteArray &) override { ++units; }
};

void BM_AacEldEncodePer480Frame(benchmark::State &state)
{
    Platform::FdkAACEncoder encoder;
    AccessUnits sink;
    encoder.setDelegate(&sink);
    QByteArray pcm(Platform::FdkAACEncoder::kFrameBytes, Qt::Uninitialized);
    auto *s = reinterpret_cast<std::int16_t *>(pcm.data());
    for (int i = 0; i < 480; ++i)
        s[2 * i] = s[2 * i + 1] = std::int16_t(12000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
    for (auto _ : state)
        encoder.encode(pcm);
    state.counters["units"] = double(sink.units);
}
BENCHMARK(BM_AacEldEncodePer480Frame)->Unit(benchmark::kMicrosecond);

struct Spread {
    double median = 0, low = 0, high = 0;
};
Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.low = v.front();
    s.high = v.back();
    return s;
}
template <typename F>
Spread spreadOf(const std::vector<Result> &runs, F field)
{
    std::vector<double> v;
    for (const auto &r : runs)
        v.push_back(field(r));
    return spreadOf(v);
}

const std::vector<std::string> kContents = {"changing", "video", "static"};

std::vector<std::string> modes()
{
    const char *text = std::getenv("VEMORA_BENCH_MODES");
    std::vector<std::string> out;
    std::stringstream in(text && *text ? text : "normal,limited");
    for (std::string m; std::getline(in, m, ',');)
        if (m == "normal" || m == "limited")
            out.push_back(m);
    if (out.empty())
        out.push_back("normal");
    return out;
}

// A moving content's case more than 5% under its frame rate.
bool missesRate(const std::string &name, double fps)
{
    if (name.find("/static") != std::string::npos)
        return false;
    const auto at = name.find("fps/");
    const int target = std::atoi(name.substr(name.rfind('/', at) + 1).c_str());
    return target > 0 && fps < 0.95 * target;
}

void printSummary()
{
    std::printf("\nCast pipeline at %dx%d, benchmark (measured process, X server, animator, receivers) on %s, bit "
                "rate %ld bit/s, %.0f s per run.\n",
                kWidth, kHeight, hasOwnCores() ? "cores 0-1" : "all cores", kBitRate, measureSeconds());
    std::printf("Limited mode: a spinning process at nice %d on each of those cores leaves the benchmark about %.2f of "
                "the cores' speed (a slower machine); CPU figures are CPU time.\n",
                limitNice(), limitedSpeed());
    std::printf("own: the measured process; X: the X server above the animator's cost; total: both. pinned: busy "
                "share of the two cores; others: core-seconds per second there of processes not the benchmark's.\n");
    std::printf("Every repetition:\n");
    std::printf("%-38s %3s %8s %8s %8s %8s %6s %8s %8s %6s %6s %6s %6s\n", "case", "rep", "own ms/f", "X ms/f",
                "tot ms/f", "tot s/s", "fps", "lat med", "lat p99", "Mbit/s", "RSS MB", "pinned", "others");
    for (const auto &[name, runs] : g_runs)
        for (size_t k = 0; k < runs.size(); ++k) {
            const Result &r = runs[k];
            std::printf("%-38s %3zu %8.2f %8.2f %8.2f %8.3f %6.1f %8.1f %8.1f %6.2f %6.1f %6.2f %6.2f%s\n",
                        name.c_str(), k + 1, r.cpuPerFrame * 1000, r.xPerFrame() * 1000, r.totalPerFrame() * 1000,
                        r.totalPerSecond(), r.fps, r.latencyMedianMs, r.latencyP99Ms, r.mbitPerSecond, r.rssMb,
                        r.pinnedBusy, r.pinnedOthers, missesRate(name, r.fps) ? "  MISSES ITS RATE" : "");
        }
    std::printf("\nMedian [lowest-highest] over the repetitions; latency over every frame of every repetition:\n");
    for (const auto &[name, runs] : g_runs) {
        const Spread own = spreadOf(runs, [](const Result &r) { return r.cpuPerFrame * 1000; });
        const Spread x = spreadOf(runs, [](const Result &r) { return r.xPerFrame() * 1000; });
        const Spread ownPerSecond = spreadOf(runs, [](const Result &r) { return r.cpuPerSecond; });
        const Spread perSecond = spreadOf(runs, [](const Result &r) { return r.totalPerSecond(); });
        const Spread fps = spreadOf(runs, [](const Result &r) { return r.fps; });
        const Spread rss = spreadOf(runs, [](const Result &r) { return r.rssMb; });
        const Spread mbit = spreadOf(runs, [](const Result &r) { return r.mbitPerSecond; });
        const Spread busy = spreadOf(runs, [](const Result &r) { return r.pinnedBusy; });
        const Spread others = spreadOf(runs, [](const Result &r) { return r.pinnedOthers; });
        std::vector<double> lat;
        for (const auto &r : runs)
            lat.insert(lat.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        std::printf("%-38s own %.2f [%.2f-%.2f] ms/f %.3f s/s, X %.2f [%.2f-%.2f] ms/f, total %.3f [%.3f-%.3f] s/s, "
                    "fps %.1f [%.1f-%.1f], %.2f Mbit/s, RSS %.0f MB, pinned %.2f [%.2f-%.2f], others %.2f [%.2f-%.2f]",
                    name.c_str(), own.median, own.low, own.high, ownPerSecond.median, x.median, x.low, x.high,
                    perSecond.median, perSecond.low, perSecond.high, fps.median, fps.low, fps.high, mbit.median,
                    rss.median, busy.median, busy.low, busy.high, others.median, others.low, others.high);
        if (!lat.empty())
            std::printf(", latency over %zu frames: median %.1f ms, p99 %.1f ms", lat.size(), percentile(lat, 0.5),
                        percentile(lat, 0.99));
        std::printf("%s\n", missesRate(name, fps.median) ? "  MISSES ITS RATE" : "");
    }
    std::printf("\nRatios to ffmpeg (ours / ffmpeg of the same repetition, X server counted for both), median "
                "[lowest-highest]. Per second, a moving content's figure is taken at ffmpeg's frame count where ours "
                "delivered fewer frames, so dropped frames do not make it look cheaper:\n");
    for (const auto &mode : modes())
        for (int fps : {20, 60})
            for (const auto &content : kContents) {
                const auto f = g_runs.find(caseName(mode, "ffmpeg", fps, content));
                if (f == g_runs.end())
                    continue;
                for (const char *who : {"ours-display", "ours-screen"}) {
                    const auto o = g_runs.find(caseName(mode, who, fps, content));
                    if (o == g_runs.end())
                        continue;
                    std::vector<double> perFrame, ownPerFrame, perSecond;
                    bool missed = false;
                    for (size_t k = 0; k < std::min(f->second.size(), o->second.size()); ++k) {
                        const Result &ff = f->second[k], &us = o->second[k];
                        if (ff.totalPerFrame() > 0 && us.frames > 0) {
                            perFrame.push_back(us.totalPerFrame() / ff.totalPerFrame());
                            ownPerFrame.push_back(us.cpuPerFrame / ff.cpuPerFrame);
                        }
                        double ours = us.totalPerSecond();
                        if (content != "static" && us.fps > 0 && us.fps < ff.fps)
                            ours *= ff.fps / us.fps;
                        if (ff.totalPerSecond() > 0)
                            perSecond.push_back(ours / ff.totalPerSecond());
                        missed = missed || (missesRate(o->first, us.fps) && !missesRate(f->first, ff.fps));
                    }
                    const Spread a = spreadOf(perFrame), b = spreadOf(perSecond), c = spreadOf(ownPerFrame);
                    std::printf("  %-7s %-13s %2dfps %-9s CPU per frame %5.2fx [%5.2f-%5.2f] (own %5.2fx)   CPU per "
                                "second %5.3fx [%5.3f-%5.3f]%s\n",
                                mode.c_str(), who, fps, content.c_str(), a.median, a.low, a.high, c.median, b.median,
                                b.low, b.high, missed ? "   MISSES THE RATE FFMPEG HOLDS" : "");
                }
            }
}

// ---- the child: one cast to the receiver in the parent --------------------------

int runCastChild(int argc, char **argv)
{
    if (argc < 8)
        return 2;
    QCoreApplication app(argc, argv);
    Platform::Log::setLevel(Platform::LogFlagError);
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    CastOptions opts;
    opts.rtspPort = std::uint16_t(std::atoi(argv[2]));
    opts.videoPort = std::uint16_t(std::atoi(argv[3]));
    opts.displayName = argv[4];
    opts.screenInputRoad = std::string(argv[5]) == "screenInput";
    opts.systemAudioPort = 0; // no sound in this benchmark
    const double seconds = std::atof(argv[6]);
    const std::string latencyFile = argv[7];

    std::mutex capturedMutex; // packets are noted on the session's video queue
    std::vector<std::int64_t> captured;
    auto client = RTSPClient::create(device, opts);
    client->videoSession()->setPacketObserver([&](const VideoSessionBase::PacketInfo &p) {
        std::lock_guard lock(capturedMutex);
        if (p.type == 0x101 || p.type == 0x103)
            captured.push_back(p.captureTimeUs);
    });
    client->startMrror();
    QTimer::singleShot(int(seconds * 1000), [&] {
        client->stopMirror();
        std::lock_guard lock(capturedMutex);
        std::ofstream f(latencyFile);
        for (auto t : captured)
            f << t << '\n';
        QTimer::singleShot(300, [&] { app.quit(); });
    });
    app.exec();
    client.reset();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--cast-child") == 0)
        return runCastChild(argc, argv);
    // Repetitions (VEMORA_BENCH_REPS, 3 by default) interleave the cases.
    const char *repsText = std::getenv("VEMORA_BENCH_REPS");
    const int reps = std::max(1, repsText ? std::atoi(repsText) : 3);
    // Every other repetition takes the three in the opposite order, so a
    // machine that speeds up or slows down over a few seconds favours neither
    // ffmpeg nor ours in the ratios.
    for (int k = 1; k <= reps; ++k)
        for (const auto &mode : modes())
            for (int fps : {20, 60})
                for (const auto &content : kContents) {
                    const char *order[] = {"ffmpeg", "ours-display", "ours-screen"};
                    if (k % 2 == 0)
                        std::reverse(std::begin(order), std::end(order));
                    for (const char *who : order)
                        registerCase(mode, who, fps, content, k);
                }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
