// Serving a 1 GiB file over loopback: throughput and CPU of our file server,
// side by side with curl reading the file itself (file://, the floor) and
// with python3 -m http.server; peak resident memory of the serving process
// (the file is streamed, so it must stay flat in the file's size).
// Usage: bench_file_server [size in MiB, default 1024] [runs, default 3]
#include "ProcStatus.h"
#include "FileExchange/FileShareServer.h"
#include "FileExchange/SharePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// One measured download. cpuSeconds stays 0 for the floor runs, where no server takes part.
struct Transfer {
    double seconds = 0;
    double bytesPerSecond = 0;
    double cpuSeconds = 0; // of the serving process, during the transfer
};

// curl's own timing of one download to /dev/null.
bool runCurl(const QString &url, double *seconds, double *speed)
{
    QProcess p;
    // Proxies are switched off so that the request goes straight to loopback, and --path-as-is
    // stops curl from rewriting dot segments in the path. The -w format prints two numbers parted
    // by one space, seconds and bytes per second, which are split below.
    p.start("curl",
            {"-sS", "--noproxy", "*", "--path-as-is", "-o", "/dev/null", "-w", "%{time_total} %{speed_download}", url});
    // Ten minutes at most. On failure the two outputs keep the values the caller gave them.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    const QList<QByteArray> parts = p.readAllStandardOutput().split(' ');
    *seconds = parts.value(0).toDouble();
    *speed = parts.value(1).toDouble();
    return true;
}

// Used while the server runs inside this process. curl is a child process, so RUSAGE_SELF leaves
// its CPU time out.
double selfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by another process, from its /proc stat line. The process must still
// exist: without the line there are no fields and at() throws.
double procCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> fields;
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so the split starts after the last ")" and the space behind it.
    size_t pos = stat.rfind(')') + 2;
    std::string field;
    for (; pos < stat.size(); ++pos) {
        if (stat[pos] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += stat[pos];
        }
    }
    // utime and stime are fields 14 and 15 (1-based); fields[] starts at 3.
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / double(sysconf(_SC_CLK_TCK));
}

// Picks a whole run by its time, so the speed and CPU figures printed together belong to the same
// download. The list must not be empty. Three runs give the middle one; four give index 2, the
// third fastest.
Transfer median(std::vector<Transfer> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Transfer &a, const Transfer &b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

void print(const char *name, const Transfer &t, double sizeMiB)
{
    // The CPU share is relative to wall time and can pass 100% when several threads work at once.
    // A time of zero prints 0 instead of dividing by it.
    std::printf("%-24s %8.3f s %9.1f MiB/s %8.3f CPU s %7.1f%% CPU of wall\n", name, t.seconds,
                t.bytesPerSecond / 1048576.0, t.cpuSeconds, t.seconds > 0 ? 100.0 * t.cpuSeconds / t.seconds : 0.0);
    (void)sizeMiB;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long sizeMiB = argc > 1 ? std::atol(argv[1]) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

    QTemporaryDir dir;
    const QString path = dir.filePath("big file.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // A fixed seed, so that each start of the bench serves the same bytes.
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> block(4 << 17); // 4 MiB
        // Whole 4 MiB blocks (524288 words of 8 bytes): 1024 gives 256 blocks, while 10 gives 2
        // and so 8 MiB. That is why the size is read back from the file below.
        for (long i = 0; i < sizeMiB / 4; ++i) {
            for (auto &w : block)
                w = rng();
            f.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * 8));
        }
    }
    const double bytes = double(QFileInfo(path).size());
    std::printf("file: %.0f MiB, %d runs each (median), loopback\n", bytes / 1048576.0, runs);

    // Floor: curl reading the file itself (the page cache warm after the first run).
    std::vector<Transfer> floorRuns;
    // One run more than asked for; run 0 warms the page cache and is dropped.
    for (int i = 0; i <= runs; ++i) {
        Transfer t;
        runCurl(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), &t.seconds, &t.bytesPerSecond);
        if (i > 0)
            floorRuns.push_back(t);
    }

    // Ours, in this process.
    FileShareServer::Options options;
    options.port = 0;
    options.publish = false;
    FileShareServer server(options);
    if (!server.start())
        return 1;
    const QString announced = SharePath::announcedPath(path, {"/", "Bench Disk"});
    server.announce(announced, path, "application/octet-stream");
    // Taken after start() and before the first download, as the base for the growth printed at the
    // end.
    const long rssBefore = bench::procStatusKb("VmRSS:");
    std::vector<Transfer> ours;
    for (int i = 0; i < runs; ++i) {
        Transfer t;
        const double cpu0 = selfCpu();
        // The path is filled in last, so percent signs inside it are not taken for place markers.
        runCurl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(announced), &t.seconds,
                &t.bytesPerSecond);
        t.cpuSeconds = selfCpu() - cpu0;
        ours.push_back(t);
    }
    // VmHWM is the highest resident size since the process began, so writing the test file counts
    // too, not just the serving.
    const long peakOurs = bench::procStatusKb("VmHWM:");
    server.stop();

    // python3 -m http.server in the file's folder.
    std::vector<Transfer> python;
    // Stays -1 if python3 gives no port, and then no figure is printed for it.
    long peakPython = -1;
    {
        QProcess py;
        py.setWorkingDirectory(dir.path());
        // Port 0 again lets the system choose, so the number has to be read from the server's
        // output.
        py.start("python3", {"-m", "http.server", "0", "--bind", "127.0.0.1"});
        int port = 0;
        // Waits up to about ten seconds, 100 tries of 100 ms, and stops at the first port found.
        for (int i = 0; i < 100 && port == 0; ++i) {
            py.waitForReadyRead(100);
            const QByteArray out = py.readAllStandardOutput() + py.readAllStandardError();
            // From "port 43211 (" the text after "port " is cut at the next space, giving 43211.
            // Without a match port stays 0.
            const int at = out.indexOf("port ");
            if (at >= 0)
                port = out.mid(at + 5).split(' ').value(0).toInt();
        }
        if (port > 0) {
            for (int i = 0; i < runs; ++i) {
                Transfer t;
                const double cpu0 = procCpu(pid_t(py.processId()));
                // arg() replaces the lowest-numbered marker, %1, and leaves the %20 of the encoded
                // space alone.
                runCurl(QStringLiteral("http://127.0.0.1:%1/big%20file.bin").arg(port), &t.seconds, &t.bytesPerSecond);
                t.cpuSeconds = procCpu(pid_t(py.processId())) - cpu0;
                python.push_back(t);
            }
            // Read while the process is alive; its /proc entry is gone after the kill below.
            peakPython = bench::procStatusKb("VmHWM:", pid_t(py.processId()));
        } else {
            std::printf("python3 -m http.server did not start\n");
        }
        // The server would run on by itself, so it is killed and then waited for before its
        // QProcess goes out of scope.
        py.kill();
        py.waitForFinished();
    }

    std::printf("%-24s %10s %15s %14s\n", "", "time", "throughput", "server CPU");
    print("curl file:// (floor)", median(floorRuns), bytes);
    const Transfer o = median(ours);
    print("file server (ours)", o, bytes);
    if (!python.empty())
        print("python3 -m http.server", median(python), bytes);
    std::printf("peak RSS: ours %ld KiB (before serving %ld KiB, +%ld KiB for %.0f MiB served %d times)", peakOurs,
                rssBefore, peakOurs - rssBefore, bytes / 1048576.0, runs);
    if (peakPython > 0)
        std::printf("; python3 %ld KiB", peakPython);
    // Above 1 means that our server was faster than the side it is compared with. Both speeds come
    // from the run with the median time.
    std::printf("\nratio ours/floor throughput: %.2f", o.bytesPerSecond / median(floorRuns).bytesPerSecond);
    if (!python.empty())
        std::printf("; ours/python3: %.2f", o.bytesPerSecond / median(python).bytesPerSecond);
    std::printf("\n");
    return 0;
}
