// A hostile host answers the probe from many forged addresses, each reply
// with a 1000-character name. The history view (its own discovery, its
// coalesced row rebuilds, its live table of widgets) takes them on the main
// thread. Printed: the main thread's CPU time per 1000 replies, the rows
// listed, and the resident memory idle, after the flood and at its peak.
// Usage: bench_discovery_flood [replies per round, default 1000] [rounds, default 5]
#include "ProcStatus.h"
#include "Discovery/DiscoverySocket.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sendFrom(const std::string &source, std::uint16_t port, const std::string &payload)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0)
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ::close(fd);
}

// Runs the event loop (sleeping in it when there is nothing to do) for that long.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, home.path().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    DiscoverySocket::configure(0, "127.0.0.1", 9); // probes go nowhere
    HistoryDeviceViewController view;
    view.resize(860, 630);
    view.show();
    std::atomic<int> delivered{0};
    int awaited = 0;
    QEventLoop *waiting = nullptr;
    DiscoverySocket::shared().addListener([&](const QByteArray &, const QString &, std::uint16_t, long) {
        if (++delivered >= awaited && waiting)
            waiting->quit();
    });
    const std::uint16_t port = DiscoverySocket::shared().localPort();
    runFor(1000);
    const long idleKb = bench::procStatusKb("VmRSS:");
    // The main thread's own cost of an idle second, to take off the figures.
    double cpu0 = threadCpuSeconds();
    runFor(1000);
    const double idlePerSecond = threadCpuSeconds() - cpu0;

    std::printf("discovery flood: %d forged replies per round from distinct addresses, 1000-character names\n",
                perRound);
    std::printf("idle: RSS %ld KiB, main thread %.2f ms CPU per second\n", idleKb, idlePerSecond * 1000);
    const std::string name(1000, 'n');
    for (int round = 0; round < rounds; ++round) {
        const int start = delivered.load();
        QElapsedTimer wall;
        wall.start();
        cpu0 = threadCpuSeconds();
        std::thread sender([&] {
            for (int i = 0; i < perRound; ++i) {
                const int n = round * perRound + i;
                const std::string source = "127." + std::to_string(2 + n / 62500) + "." +
                                           std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
                sendFrom(source, port, "x:" + name + std::to_string(n) + ":8121:a:b:140:1e");
                // Paced so the socket's receive buffer never overflows: every reply reaches the view.
                while (i % 25 == 24 && delivered.load() - start < i + 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        QEventLoop loop;
        awaited = start + perRound;
        waiting = &loop;
        if (delivered.load() < awaited)
            loop.exec();
        waiting = nullptr;
        sender.join();
        runFor(300); // the last coalesced rebuild
        const double seconds = wall.elapsed() / 1000.0;
        const double busy = threadCpuSeconds() - cpu0 - idlePerSecond * seconds;
        std::printf("round %d: %d replies in %.2f s wall, main thread busy %.1f ms (%.1f ms per 1000 replies), "
                    "%zu rows, RSS %ld KiB (%.2fx idle)\n",
                    round + 1, perRound, seconds, busy * 1000, busy * 1000 * 1000 / perRound,
                    view.lanList().rows().size(), bench::procStatusKb("VmRSS:"),
                    double(bench::procStatusKb("VmRSS:")) / double(idleKb));
    }
    std::printf("peak RSS %ld KiB (%.2fx idle)\n", bench::procStatusKb("VmHWM:"),
                double(bench::procStatusKb("VmHWM:")) / double(idleKb));
    return 0;
}
