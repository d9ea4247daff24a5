// The file server under hostile peers of the LAN, each attack run from a
// child process (so that only the server's memory is measured) over loopback
// from other addresses (127.0.0.2 and up), with the production bounds:
//   - header flood: connections sending "GET / HTTP/1.1" and then endless
//     8000-byte header lines, reconnecting whenever they are cut;
//   - slow bytes: eight connections sending one byte every 1.5 s, while the
//     receiver (127.0.0.1) fetches a range once a second (its worst wait);
//   - many connections: a thousand connections opened with half a head and
//     held;
//   - CPU: the server's CPU time per 1,000 hostile connections (a head past
//     the byte bound, then close) and per 1,000 that connect and close.
// Prints the server process's resident memory at idle, its peak under each
// attack and its figure after, and the ratio of each peak to idle.
// Usage: bench_file_server_abuse [seconds per attack, default 10]
#include "ProcStatus.h"
#include "FileExchange/FileShareServer.h"
#include "FileExchange/SharePath.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system CPU time of this process, summed over its threads. RUSAGE_SELF leaves out child
// processes, so the work of an attack child does not count towards the server's figure.
double selfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A non-blocking connection from `from` to the loopback port; -1 on failure.
int connectFrom(int port, const std::string &from, bool block = false)
{
    // A failed socket() needs no check of its own: bind() then fails on the -1 and the function
    // returns -1 as well.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (block ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind has to come before the connect, since it sets the source address the server sees.
    // The local port stays 0, so the kernel picks a free one. A non-blocking connect normally
    // reports EINPROGRESS, which counts as success here; a later refusal shows up at the caller's
    // first send.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string otherAddress(int i) { return "127.0.0." + std::to_string(2 + i % 250); }

// ---- the attacks (in the child process) ------------------------------------

int attackFlood(int port, int connections, double seconds)
{
    const std::string head = "GET / HTTP/1.1\r\n";
    // 9 characters of name, 7989 of value and 2 of line end make 8000 bytes. No blank line is ever
    // sent, so the head does not end from the client's side, even when a send takes only part of
    // the line.
    const std::string line = "X-Flood: " + std::string(7989, 'a') + "\r\n";
    std::vector<int> fds(size_t(connections), -1);
    long long sent = 0, cuts = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // Rebuilt on each pass so that p[i] belongs to fds[i]. A slot whose connect failed still
        // gets an entry with fd -1, which poll() ignores; leaving it out would shift the indexes
        // used below.
        std::vector<pollfd> p;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0) {
                fds[i] = connectFrom(port, otherAddress(int(i)));
                if (fds[i] >= 0)
                    (void)!::send(fds[i], head.data(), head.size(), MSG_NOSIGNAL);
            }
            p.push_back({fds[i], POLLOUT, 0});
        }
        ::poll(p.data(), p.size(), 100);
        for (size_t i = 0; i < fds.size(); ++i) {
            // Errors and hang-ups are let through on purpose: the send below then fails, and that
            // is how a cut connection is noticed and its slot freed.
            if (fds[i] < 0 || !(p[i].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            const ssize_t n = ::send(fds[i], line.data(), line.size(), MSG_NOSIGNAL);
            // A full send buffer (EAGAIN) keeps the connection for the next pass. Other failures
            // close it and set the slot to -1, so that the next pass reconnects from the same
            // address.
            if (n > 0) {
                sent += n;
            } else if (errno != EAGAIN) {
                ::close(fds[i]);
                fds[i] = -1;
                ++cuts;
            }
        }
    }
    std::printf("flood: %lld MiB sent, %lld connections cut\n", sent >> 20, cuts);
    return 0;
}

int attackSlow(int port, int connections, double seconds)
{
    std::vector<int> fds(size_t(connections), -1);
    long long cuts = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0) {
                fds[i] = connectFrom(port, otherAddress(int(i)));
                // A fresh connection sends its first byte one round later, 1.5 s after it was
                // opened. A failed connect leaves -1 in the slot and is tried again then.
                continue;
            }
            // The bytes are a run of "G" without a line end, so not even the request line gets
            // finished. EAGAIN is no cut: the connection may still be opening or its buffer full.
            if (::send(fds[i], "G", 1, MSG_NOSIGNAL) != 1 && errno != EAGAIN) {
                ::close(fds[i]);
                fds[i] = -1;
                ++cuts;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::printf("slow: %lld connections cut\n", cuts);
    return 0;
}

// Connections that fail to open are skipped, not retried, so fewer than `connections` may be held.
// With 1000 of them, the 250 addresses get four each.
int attackMany(int port, int connections, double seconds)
{
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = connectFrom(port, otherAddress(i));
        if (fd >= 0) {
            (void)!::send(fd, "GET / HTTP/1.1\r\nHost: x\r\n", 25, MSG_NOSIGNAL);
            fds.push_back(fd);
        }
    }
    // The sockets stay open and silent for the whole time; whatever the server closes meanwhile is
    // not replaced.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (int fd : fds)
        ::close(fd);
    return 0;
}

// `count` connections one after the other; `headBytes` of header lines each
// (0: connect and close).
int attackCycle(int port, int count, int headBytes)
{
    std::string bytes = "GET / HTTP/1.1\r\n";
    // Whole lines of 999 bytes are added until the size is reached, so the head overshoots a
    // little: for 71680 bytes, 16 + 72 * 999 = 71944. The closing blank line is left out. With
    // headBytes 0 the loop adds nothing.
    while (int(bytes.size()) < headBytes)
        bytes += "X-Pad: " + std::string(990, 'p') + "\r\n";
    for (int i = 0; i < count; ++i) {
        // A blocking socket, so that the connection is established before the next step and the
        // cycles run strictly one after another.
        const int fd = connectFrom(port, otherAddress(i), true);
        if (fd < 0)
            continue;
        if (headBytes > 0) {
            (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            char b[256];
            // Reads until the server closes or the connection fails, which makes the cycle last
            // until the server has dealt with the head.
            while (::recv(fd, b, sizeof b, 0) > 0) {}
        }
        ::close(fd);
    }
    return 0;
}

// ---- the server's side -------------------------------------------------------

// Peak RSS while something runs, sampled every 50 ms.
class RssSampler {
public:
    void begin()
    {
        // A first sample on the calling thread, so the peak holds a real figure even if end()
        // follows at once. m_run must be true before the thread starts, or its loop could end
        // without sampling.
        m_peak = bench::procStatusKb("VmRSS:");
        m_run = true;
        m_thread = std::thread([this] {
            while (m_run) {
                // Load, compare and store are separate steps. That is enough because no other
                // thread writes m_peak while the sampler runs.
                m_peak = std::max(m_peak.load(), bench::procStatusKb("VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // Call once after each begin(). The join comes before the read so that a sample still being
    // taken is included; it can wait up to one 50 ms sleep. Without the join, destroying the
    // running std::thread would terminate the process.
    long end()
    {
        m_run = false;
        m_thread.join();
        return m_peak;
    }

private:
    // Written by the thread that calls begin() and end(), read by the sampler thread as its signal
    // to stop.
    std::atomic<bool> m_run{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

// The receiver's ranged GET from 127.0.0.1: seconds to the whole reply, or -1.
double receiverFetch(int port, const QString &announced)
{
    const auto t0 = Clock::now();
    const int fd = connectFrom(port, "127.0.0.1", true);
    if (fd < 0)
        return -1;
    const std::string request = "GET " + announced.toStdString() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char b[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Up to 30 s of silence are accepted before each read. The loop otherwise ends when the
        // server closes the connection or the read fails, so the time returned runs to that point.
        if (::poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            break;
        reply.append(b, size_t(n));
    }
    ::close(fd);
    // A prefix test: a reply that does not start with status 206, an empty one included, counts as
    // a failed fetch.
    if (reply.rfind("HTTP/1.1 206", 0) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs this same program again with --attack, which main() handles before it sets up a server. The
// child's output goes straight to this process's own. The caller owns the returned process and
// hands it to finish().
QProcess *attack(const QStringList &args)
{
    auto *p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QCoreApplication::applicationFilePath(), QStringList{"--attack"} + args);
    p->waitForStarted();
    return p;
}

void finish(QProcess *p)
{
    // Waits up to ten minutes. Deleting a QProcess that is still running kills it, so no child
    // outlives this call.
    p->waitForFinished(600000);
    delete p;
}

} // namespace

int main(int argc, char **argv)
{
    // Child mode: --attack, mode, port, count and a last number. It returns before a
    // QCoreApplication or a server exists, so the child only makes connections.
    if (argc >= 4 && std::strcmp(argv[1], "--attack") == 0) {
        const std::string mode = argv[2];
        const int port = std::atoi(argv[3]);
        const int n = argc > 4 ? std::atoi(argv[4]) : 0;
        // Seconds for flood, slow and many, but the head size in bytes for cycle.
        const double x = argc > 5 ? std::atof(argv[5]) : 0;
        if (mode == "flood")
            return attackFlood(port, n, x);
        if (mode == "slow")
            return attackSlow(port, n, x);
        if (mode == "many")
            return attackMany(port, n, x);
        if (mode == "cycle")
            return attackCycle(port, n, int(x));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;

    QTemporaryDir dir;
    const QString path = dir.filePath("talk.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(4 << 20))
            return 1;
    }
    FileShareServer::Options options;
    // Port 0 leaves the choice to the system; the real port is read from the server after start().
    options.port = 0;
    options.publish = false;
    options.receiverAddress = "127.0.0.1";
    FileShareServer server(options);
    if (!server.start())
        return 1;
    const QString announced = SharePath::announcedPath(path, {"/", "Bench Disk"});
    server.announce(announced, path, "application/octet-stream");
    const int port = server.port();
    const QString portText = QString::number(port);
    // Checks that a ranged fetch works before anything is measured. It also puts the cost of a
    // first request into the idle figure instead of the first attack's.
    if (receiverFetch(port, announced) < 0)
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle = bench::procStatusKb("VmRSS:");
    std::printf("bounds: head %zu bytes, %zu header lines, whole head within %lld ms, %d connections per address "
                "(receiver %d), %d from all others, %d+%d workers\n",
                options.headLimits.maxBytes, options.headLimits.maxHeaderLines,
                static_cast<long long>(options.headDeadline.count()), options.connectionsPerAddress,
                options.receiverConnections, options.otherConnections, options.workers, options.receiverWorkers);
    std::printf("idle RSS: %ld KiB\n\n", idle);

    struct Row {
        const char *name;
        long peak, after;
        double worstFetch;
    };
    std::vector<Row> rows;
    // Runs one attack and adds its row. The sampler starts before the child and stops after it has
    // ended, so the peak covers the whole attack.
    const auto run = [&](const char *name, const QStringList &args) {
        RssSampler sampler;
        sampler.begin();
        QProcess *p = attack(args);
        double worst = 0;
        while (p->state() != QProcess::NotRunning) {
            const double t = receiverFetch(port, announced);
            // A failed fetch marks the row with -1 and ends the fetching; the attack itself still
            // runs to its end in finish().
            worst = t < 0 ? -1 : std::max(worst, t);
            if (worst < 0)
                break;
            // Paces the fetches to about one a second and lets QProcess notice the child's exit.
            // No event loop runs here, so without this call state() would not change and the loop
            // would not end.
            p->waitForFinished(1000);
        }
        finish(p);
        const long peak = sampler.end();
        // Gives the server two seconds to let go of the closed connections before the "after"
        // figure is read.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        rows.push_back({name, peak, bench::procStatusKb("VmRSS:"), worst});
    };
    run("header flood (8 conn.)", {"flood", portText, "8", QString::number(seconds)});
    // Long enough for the whole-head deadline (10 s) to cut the trickling heads.
    run("slow bytes (8 conn.)", {"slow", portText, "8", QString::number(std::max(seconds, 15.0))});
    run("many (1000 conn.)", {"many", portText, "1000", QString::number(seconds)});

    std::printf("%-24s %12s %8s %12s %22s\n", "attack", "peak RSS", "x idle", "after", "receiver's worst wait");
    for (const Row &r : rows)
        std::printf("%-24s %9ld KiB %8.2f %8ld KiB %20.3f s\n", r.name, r.peak, double(r.peak) / double(idle), r.after,
                    r.worstFetch);

    // Returns CPU seconds and wall seconds of one cycle run. The CPU part is this process's own,
    // so besides the serving it holds the small cost of starting and awaiting the child.
    const auto cpuPer1000 = [&](int headBytes) {
        const double cpu0 = selfCpu();
        const auto t0 = Clock::now();
        finish(attack({"cycle", portText, "1000", QString::number(headBytes)}));
        return std::pair{selfCpu() - cpu0, std::chrono::duration<double>(Clock::now() - t0).count()};
    };
    // The two runs follow each other, so neither one's CPU time leaks into the other's difference.
    const auto [floodCpu, floodWall] = cpuPer1000(70 * 1024);
    const auto [closeCpu, closeWall] = cpuPer1000(0);
    std::printf("\nserver CPU per 1,000 hostile connections: %.3f s with a 70 KiB head each (%.2f s wall), "
                "%.3f s connecting and closing (%.2f s wall)\n",
                floodCpu, floodWall, closeCpu, closeWall);
    std::printf("connections cut at a bound: %llu; requests answered: %llu; RSS now %ld KiB\n",
                static_cast<unsigned long long>(server.cutConnections()),
                static_cast<unsigned long long>(server.requestCount()), bench::procStatusKb("VmRSS:"));
    server.stop();
    return 0;
}
