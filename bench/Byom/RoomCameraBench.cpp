// The room camera's cost per 1280x720 frame of a 30 fps stream, side by side
// with "ffmpeg -threads 1" decoding the same stream, in one run:
//   - ffmpeg: CPU time (user + system) of "ffmpeg -threads 1 -f h264 -i
//     stream -f null -" per frame, less its start-up (a one-picture run);
//   - ours: CPU time of the decode core (one thread, as the camera decoder
//     runs it) plus the feed's work (the planes packed into one YU12 write
//     for the V4L2 device, the write itself left out) per frame;
//   - the main thread's share: the feed alone per picture.
// Guarded figure: decode plus feed at or below 1.2x ffmpeg's decode alone.
#include "Platform/H264DecodeCore.h"
#include "Platform/V4L2OutputDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kFrames = 300;
std::string g_stream;
std::vector<std::uint8_t> g_sps, g_pps;
std::vector<std::vector<std::uint8_t>> g_units; // one access unit each, length-prefixed

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool run(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool prepare()
{
    char folder[] = "/tmp/room-camera-bench-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    g_stream = std::string(folder) + "/camera.h264";
    if (!run({"ffmpeg",    "-v",
              "error",     "-y",
              "-f",        "lavfi",
              "-i",        "testsrc2=size=1280x720:rate=30",
              "-frames:v", std::to_string(kFrames),
              "-c:v",      "libx264",
              "-preset",   "veryfast",
              "-bf",       "0",
              "-g",        "60",
              "-b:v",      "4M",
              "-pix_fmt",  "yuv420p",
              "-f",        "h264",
              g_stream}))
        return false;
    std::ifstream in(g_stream, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string b = s.str();
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<std::uint8_t> pending;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        if (end > starts[k] && b[end - 1] == 0)
            --end;
        const auto *p = reinterpret_cast<const std::uint8_t *>(b.data()) + starts[k];
        const std::size_t n = end - starts[k];
        const int type = p[0] & 0x1f;
        if (type == 7 && g_sps.empty())
            g_sps.assign(p, p + n);
        else if (type == 8 && g_pps.empty())
            g_pps.assign(p, p + n);
        else if (type != 7 && type != 8) {
            const std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                         std::uint8_t(n)};
            pending.insert(pending.end(), len, len + 4);
            pending.insert(pending.end(), p, p + n);
            if (type == 1 || type == 5) {
                g_units.push_back(std::move(pending));
                pending.clear();
            }
        }
    }
    return g_units.size() == kFrames;
}

double g_ffmpegPerFrame = 0, g_oursPerFrame = 0, g_feedPerFrame = 0;

void BM_FfmpegDecode(benchmark::State &state)
{
    // ffmpeg's start-up (libraries, probing, the first picture) is taken
    // from a run that stops after one picture: ours is timed from the
    // first picture on.
    const auto decodeCpu = [](bool firstOnly) {
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-threads", "1", "-f", "h264", "-i", g_stream};
        if (firstOnly)
            args.insert(args.end(), {"-frames:v", "1"});
        args.insert(args.end(), {"-f", "null", "-"});
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        return run(args) ? cpuSeconds(RUSAGE_CHILDREN) - before : -1.0;
    };
    for (auto _ : state) {
        const double all = decodeCpu(false);
        const double first = decodeCpu(true);
        if (all < 0 || first < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        g_ffmpegPerFrame = std::max(0.0, all - first) / (kFrames - 1);
    }
    state.counters["cpu_ms_per_frame"] = g_ffmpegPerFrame * 1e3;
}

void BM_OurDecodeAndFeed(benchmark::State &state)
{
    Platform::H264DecodeCore core;
    std::vector<std::uint8_t> packed;
    for (auto _ : state) {
        std::string error;
        if (!core.configure(g_sps, g_pps, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        double feed = 0;
        const double before = cpuSeconds(RUSAGE_THREAD);
        for (const auto &unit : g_units) {
            auto picture = core.decode(unit, &error);
            if (!picture)
                continue;
            const double feedStart = cpuSeconds(RUSAGE_THREAD);
            Platform::YuvPlanes planes;
            planes.width = picture->width();
            planes.height = picture->height();
            for (int i = 0; i < 3; ++i) {
                planes.data[i] = picture->plane(i);
                planes.stride[i] = picture->stride(i);
            }
            Platform::packYu12(planes, packed);
            benchmark::DoNotOptimize(packed.data());
            feed += cpuSeconds(RUSAGE_THREAD) - feedStart;
        }
        g_oursPerFrame = (cpuSeconds(RUSAGE_THREAD) - before) / kFrames;
        g_feedPerFrame = feed / kFrames;
    }
    state.counters["cpu_ms_per_frame"] = g_oursPerFrame * 1e3;
    state.counters["feed_ms_per_frame"] = g_feedPerFrame * 1e3;
}

BENCHMARK(BM_FfmpegDecode)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurDecodeAndFeed)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!prepare()) {
        std::fprintf(stderr, "cannot make the test stream (ffmpeg with libx264 needed)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nRoom camera, 1280x720 at 30 fps, %d frames:\n", kFrames);
    std::printf("  ffmpeg -threads 1 decode:   %.3f ms CPU per frame\n", g_ffmpegPerFrame * 1e3);
    std::printf("  ours, decode + feed:        %.3f ms CPU per frame (ratio %.2f, aim <= 1.20)\n", g_oursPerFrame * 1e3,
                g_ffmpegPerFrame > 0 ? g_oursPerFrame / g_ffmpegPerFrame : 0.0);
    std::printf("  main thread (feed) alone:   %.3f ms per picture; no conversion beyond one YU12 pack\n",
                g_feedPerFrame * 1e3);
    std::remove(g_stream.c_str());
    rmdir(g_stream.substr(0, g_stream.rfind('/')).c_str());
    benchmark::Shutdown();
    return 0;
}
