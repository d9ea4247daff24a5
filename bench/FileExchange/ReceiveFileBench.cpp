// The received-file road's memory at full loopback speed: peak resident
// memory and throughput while receiving a file from a loopback server that
// sends as fast as it can, with the real file writer and with a slow writer
// (each chunk's write followed by a pause, a disk slower than the link). Side
// by side, Qt's QNetworkAccessManager reading the same stream with the same
// slow writer and no read-ahead bound, which is what the road did before.
// Usage: bench_receive_file [size in MiB, default 1024] [slow writer pause in
// microseconds per chunk, default 2000]
#include "ProcStatus.h"
#include "FileExchange/VESessionDownloader.h"
#include "Platform/HttpDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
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

namespace {

// Resets the peak resident size (VmHWM) to the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One connection: a 200 with Content-Length, then the body as fast as the
// client takes it.
class BlastServer {
public:
    explicit BlastServer(std::int64_t bytes) : m_bytes(bytes)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            std::abort();
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~BlastServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    void run()
    {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        char request[4096];
        (void)::recv(c, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_bytes) + "\r\n\r\n";
        std::string block(1 << 20, 'v');
        bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        for (std::int64_t left = m_bytes; ok && left > 0;) {
            const ssize_t n =
                ::send(c, block.data(), size_t(std::min<std::int64_t>(left, std::int64_t(block.size()))), MSG_NOSIGNAL);
            ok = n > 0;
            left -= ok ? n : 0;
        }
        ::close(c);
    }
    std::int64_t m_bytes;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

struct Figures {
    double seconds = 0;
    std::int64_t bytes = 0;
    long peakKb = 0;
    std::int64_t maxBuffered = -1;
    bool ok = false;
};

void print(const char *name, const Figures &f, long baseKb)
{
    std::printf("%-44s %s  %7.1f MiB in %6.2f s = %7.1f MiB/s   peak RSS %7.1f MiB (+%.1f over idle)%s\n", name,
                f.ok ? "ok  " : "FAIL", double(f.bytes) / 1048576.0, f.seconds,
                f.seconds > 0 ? double(f.bytes) / 1048576.0 / f.seconds : 0.0, double(f.peakKb) / 1024.0,
                double(f.peakKb - baseKb) / 1024.0,
                f.maxBuffered >= 0 ? qPrintable(QStringLiteral("   held at most %1 KiB").arg(f.maxBuffered / 1024))
                                   : "");
}

// Our road: VESessionDownloader (its part file, then the rename).
Figures receiveWithDownloader(std::int64_t bytes, int pauseUs, const QString &folder)
{
    BlastServer server(bytes);
    Figures f;
    bool done = false;
    std::int64_t maxBuffered = 0;
    VESessionDownloader *self = nullptr;
    VESessionDownloader downloader(
        QStringLiteral("http://127.0.0.1:%1/file.bin").arg(server.port()), folder + "/file.bin", nullptr,
        [&](std::uint64_t chunk, std::uint64_t, std::uint64_t) {
            // What the road held at once: the chunk being written and what waits behind it.
            maxBuffered = std::max(maxBuffered, std::int64_t(chunk) + self->bufferedBytes());
            if (pauseUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        },
        [&](const std::optional<QString> &error) {
            f.ok = !error;
            if (error)
                std::fprintf(stderr, "download failed: %s\n", qPrintable(*error));
            done = true;
        });
    self = &downloader;
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    downloader.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.bytes = std::int64_t(downloader.downloadedLength());
    f.peakKb = bench::procStatusKb("VmHWM:");
    f.maxBuffered = maxBuffered;
    QFile::remove(folder + "/file.bin");
    return f;
}

// Before: QNetworkAccessManager with no read-ahead bound, the same writer.
Figures receiveWithQnam(std::int64_t bytes, int pauseUs, const QString &folder)
{
    BlastServer server(bytes);
    Figures f;
    QFile file(folder + "/qnam.bin");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QNetworkAccessManager nam;
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()))));
    bool done = false;
    auto drain = [&] {
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(256 * 1024);
            file.write(chunk);
            f.bytes += chunk.size();
            if (pauseUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, drain);
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        drain();
        f.ok = reply->error() == QNetworkReply::NoError && f.bytes == bytes;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.peakKb = bench::procStatusKb("VmHWM:");
    reply->deleteLater();
    file.remove();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int pauseUs = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::int64_t bytes = mib << 20;
    // The file goes where a user would save it (a disk, not tmpfs) unless
    // TMPDIR says otherwise.
    QTemporaryDir dir(QDir::homePath() + "/.cache/bench-receive-XXXXXX");
    if (!dir.isValid())
        return 1;
    // The downloader's length file goes there too, not into the user's cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path()));
    const long idleKb = bench::procStatusKb("VmRSS:");
    std::printf("receiving %lld MiB from a loopback server; idle RSS %.1f MiB; slow writer: %d us per chunk\n",
                static_cast<long long>(mib), double(idleKb) / 1024.0, pauseUs);
    print("ours, real file writer", receiveWithDownloader(bytes, 0, dir.path()), idleKb);
    print("ours, slow writer", receiveWithDownloader(bytes / 4, pauseUs, dir.path()), idleKb);
    print("QNetworkAccessManager, slow writer (before)", receiveWithQnam(bytes / 4, pauseUs, dir.path()), idleKb);
    return 0;
}
