// The host-preview decoder, figures printed:
//   - CPU per frame of our splitter + decode core at 1080p and 720p, alone and
//     with the BGRA conversion of every picture, beside "ffmpeg -threads 1" on
//     the same stream (to null, and to BGRA; its start-up, timed on a run that
//     stops after one picture, taken off, as ours is timed from the first
//     packet on), and the ratio;
//   - packet-to-paint latency (the stream thread's packet to the picture
//     converted on the main thread), median and 99th percentile;
//   - RSS before and after 1 s of a stalled main thread while 60 packets a
//     second arrive (the latest-picture slot keeps it flat).
// Aims: decode + convert at or below 1.1x ffmpeg's; median latency under 20 ms.

#include "ProcStatus.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"
#include "Platform/H264DecodeCore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childrenCpu()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec) + double(r.ru_utime.tv_usec) / 1e6 + double(r.ru_stime.tv_sec) +
           double(r.ru_stime.tv_usec) / 1e6;
}

// Annex-B packets as the receiver sends them: the codec packet, then one
// packet per picture.
struct Packets {
    QByteArray codec;
    std::vector<QByteArray> frames;
};

Packets splitStream(const QByteArray &annexB)
{
    Packets out;
    std::vector<std::pair<int, int>> units; // start (at the start code), type
    for (int i = 0; i + 3 < annexB.size(); ++i)
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            const int start = (i > 0 && annexB[i - 1] == 0) ? i - 1 : i;
            units.push_back({start, annexB[i + 3] & 0x1f});
            i += 2;
        }
    QByteArray current;
    for (size_t k = 0; k < units.size(); ++k) {
        const int end = k + 1 < units.size() ? units[k + 1].first : int(annexB.size());
        const QByteArray unit = annexB.mid(units[k].first, end - units[k].first);
        const int type = units[k].second;
        if (type == 7 || type == 8) {
            if (out.frames.empty() && current.isEmpty())
                out.codec += unit;
            continue; // later copies of the sets are left out
        }
        current += unit;
        if (type == 1 || type == 5) {
            out.frames.push_back(current);
            current.clear();
        }
    }
    return out;
}

double ffmpegCpu(const QString &file, const QStringList &output)
{
    const double before = childrenCpu();
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-threads", "1", "-i", file} + output);
    p.waitForFinished(600000);
    return childrenCpu() - before;
}

// ffmpeg's CPU for the pictures after the first, as ours is timed from the
// first packet on: its start-up (libraries, probing, the first picture) is
// taken from a run that stops after one picture.
double ffmpegSteadyCpu(const QString &file, const QStringList &output, int pictures)
{
    const double all = ffmpegCpu(file, output);
    const double one = ffmpegCpu(file, QStringList{"-frames:v", "1"} + output);
    return pictures > 1 ? std::max(0.0, all - one) * pictures / (pictures - 1) : all;
}

struct Collector : H264DecoderBufferDelegate {
    Platform::H264DecodeCore core;
    std::vector<std::uint8_t> sps, pps, bgra;
    bool convert = false;
    int pictures = 0;
    void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *, std::span<const std::uint8_t> d,
                                            std::int32_t type) override
    {
        if (type == 7 || type == 8) {
            (type == 7 ? sps : pps).assign(d.begin() + 4, d.end());
            if (!sps.empty() && !pps.empty() && !core.isConfigured())
                core.configure(sps, pps, nullptr);
            return;
        }
        auto pic = core.decode(d, nullptr);
        if (!pic)
            return;
        ++pictures;
        if (convert) {
            bgra.resize(size_t(pic->width()) * size_t(pic->height()) * 4);
            pic->toBgra(bgra.data(), pic->width() * 4, pic->width(), pic->height());
        }
    }
};

void decodeCost(const QString &dir, int w, int h, int frames)
{
    const QString file = dir + QString("/s%1.h264").arg(h);
    QProcess::execute("ffmpeg", {"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 QString("testsrc2=size=%1x%2:rate=30").arg(w).arg(h),
                                 "-frames:v",
                                 QString::number(frames),
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "veryfast",
                                 "-bf",
                                 "0",
                                 "-g",
                                 "60",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-f",
                                 "h264",
                                 file});
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const Packets packets = splitStream(f.readAll());
    double ours[2] = {0, 0};
    int decoded = 0;
    for (int convert = 0; convert < 2; ++convert) {
        Collector c;
        c.convert = convert;
        H264DecoderBuffer buffer;
        buffer.setDelegate(&c);
        const double t0 = threadCpu();
        buffer.pushFirstFrameData(
            {reinterpret_cast<const std::uint8_t *>(packets.codec.constData()), size_t(packets.codec.size())});
        for (const auto &p : packets.frames)
            buffer.pushNotFirstFrameData({reinterpret_cast<const std::uint8_t *>(p.constData()), size_t(p.size())});
        ours[convert] = threadCpu() - t0;
        decoded = c.pictures;
    }
    const double n = decoded > 0 ? decoded : 1;
    const double ffNull = ffmpegSteadyCpu(file, {"-f", "null", "-"}, int(n));
    const double ffBgra = ffmpegSteadyCpu(file, {"-pix_fmt", "bgra", "-f", "rawvideo", "-y", "/dev/null"}, int(n));
    std::printf("%dp (%d pictures): decode %.2f ms/frame (ffmpeg %.2f, ratio %.2f); decode+BGRA %.2f ms/frame "
                "(ffmpeg %.2f, ratio %.2f)\n",
                h, decoded, ours[0] * 1000 / n, ffNull * 1000 / n, ours[0] / ffNull, ours[1] * 1000 / n,
                ffBgra * 1000 / n, ours[1] / ffBgra);
}

struct Painter : H264DecoderDelegate {
    std::atomic<std::int64_t> sentAtUs{0};
    std::vector<double> latenciesMs;
    std::vector<std::uint8_t> bgra;
    void h264Decoder(const std::shared_ptr<const Platform::DecodedPicture> &p) override
    {
        bgra.resize(size_t(p->width()) * size_t(p->height()) * 4);
        p->toBgra(bgra.data(), p->width() * 4, p->width(), p->height());
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        latenciesMs.push_back(double(now - sentAtUs.load()) / 1000.0);
    }
};

void latencyAndRss(const QString &dir)
{
    QFile f(dir + "/s720.h264");
    f.open(QIODevice::ReadOnly);
    const Packets packets = splitStream(f.readAll());
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    VemoraGlobal::setChoseDevice(device);
    auto decoder = std::make_shared<H264Decoder>();
    auto painter = std::make_shared<Painter>();
    decoder->setDelegate(painter);
    auto feed = [&](int fps, size_t count, bool stamp) {
        decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(packets.codec.constData()),
                                 std::uint32_t(packets.codec.size()), 0, "127.0.0.1");
        for (size_t i = 0; i < count; ++i) {
            const QByteArray &p = packets.frames[i % packets.frames.size()];
            if (stamp)
                painter->sentAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
            decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(p.constData()), std::uint32_t(p.size()), 1,
                                     "127.0.0.1");
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps));
        }
    };
    std::atomic<bool> done{false};
    std::thread stream([&] {
        feed(30, 200, true);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stream.join();
    QCoreApplication::processEvents();
    auto &l = painter->latenciesMs;
    std::sort(l.begin(), l.end());
    if (!l.empty())
        std::printf("packet-to-paint (720p, %zu pictures): median %.2f ms, p99 %.2f ms\n", l.size(), l[l.size() / 2],
                    l[std::min(l.size() - 1, l.size() * 99 / 100)]);

    const long before = bench::procStatusKb("VmRSS:");
    done = false;
    std::thread flood([&] {
        feed(60, 60, false);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the main thread stalls
    const long during = bench::procStatusKb("VmRSS:");
    flood.join();
    QCoreApplication::processEvents();
    std::printf("RSS: %ld kB before, %ld kB after 1 s of a stalled main thread at 60 packets/s (%+ld kB)\n", before,
                during, during - before);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    decodeCost(dir.path(), 1920, 1080, 240);
    decodeCost(dir.path(), 1280, 720, 240);
    latencyAndRss(dir.path());
    return 0;
}
