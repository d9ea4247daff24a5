// The cast's BGRA -> I420 conversion of a whole 1920x1080 picture, ms per
// frame, each converter on one core:
//   - portable: the plain loops (the fallback for other CPUs);
//   - ssse3: the 16-pixel vector converter (the pick without AVX2);
//   - avx2: the 32-pixel one, when the pick is another;
//   - best: the converter picked for this CPU (the 64-pixel AVX-512 one with
//     VNNI, else AVX2, where it has them);
// each on a picture still in the caches ("hot") and on one of 8 pictures in
// turn, 66 MB, more than the caches hold ("cold", as a fresh capture is);
// and the best converter split in two halves over a helper thread and the
// caller, as the encoder's picture filling does: wall time ("Time") and the
// CPU of both threads with the wake-ups ("CPU").
// Every case is repeated 5 times, interleaved at random; every repetition is
// printed, then the mean, median and spread, and the machine's load before
// and after.
// Aim: a 1080p picture well under 0.5 ms on one core.

#include "Platform/HelperThread.h"
#include "Platform/PixelConversionRows.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Platform;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Picture {
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> y, u, v;
    FrameBuffer buffer;
    I420Planes planes;

    explicit Picture(std::uint32_t seed)
        : bgra(std::size_t(kWidth) * kHeight * 4), y(std::size_t(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4)
    {
        std::mt19937 rng(seed);
        for (auto &b : bgra)
            b = std::uint8_t(rng());
        buffer = {bgra.data(), kWidth, kHeight, kWidth * 4};
        planes = {y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight};
    }
};

std::vector<Picture> &pictures(std::size_t count)
{
    static std::vector<Picture> all;
    while (all.size() < count)
        all.emplace_back(std::uint32_t(all.size() + 1));
    return all;
}

void convertFrames(benchmark::State &state, pixel_rows::ConvertRows convert, std::size_t count)
{
    auto &pics = pictures(count);
    std::size_t i = 0;
    for (auto _ : state) {
        Picture &p = pics[i++ % count];
        pixel_rows::convertWith(convert, p.buffer, {0, 0, kWidth, kHeight}, p.planes);
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
}

void convertFramesInHalves(benchmark::State &state, std::size_t count)
{
    auto &pics = pictures(count);
    HelperThread helper;
    const pixel_rows::ConvertRows convert = pixel_rows::bestConverter();
    const PixelRect top{0, 0, kWidth, kHeight / 2};
    const PixelRect bottom{0, kHeight / 2, kWidth, kHeight / 2};
    std::size_t i = 0;
    for (auto _ : state) {
        Picture &p = pics[i++ % count];
        helper.run([&] { pixel_rows::convertWith(convert, p.buffer, top, p.planes); },
                   [&] { pixel_rows::convertWith(convert, p.buffer, bottom, p.planes); });
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
}

void printLoad(const char *when)
{
    std::ifstream f("/proc/loadavg");
    std::string load;
    std::getline(f, load);
    std::printf("load %s: %s\n", when, load.c_str());
}

void registerCases()
{
    struct Cache {
        const char *name;
        std::size_t pictures;
    };
    for (const Cache cache : {Cache{"hot", 1}, Cache{"cold", 8}}) {
        const std::string suffix = std::string("/") + cache.name;
        std::vector<std::pair<const char *, pixel_rows::ConvertRows>> converters{
            {"portable", &pixel_rows::convertRowsPortable}};
        if (const pixel_rows::ConvertRows ssse3 = pixel_rows::ssse3Converter())
            converters.emplace_back("ssse3", ssse3);
        if (const pixel_rows::ConvertRows avx2 = pixel_rows::avx2Converter();
            avx2 && avx2 != pixel_rows::bestConverter())
            converters.emplace_back("avx2", avx2);
        converters.emplace_back("best", pixel_rows::bestConverter());
        for (const auto &[name, convert] : converters)
            benchmark::RegisterBenchmark(("BgraToI420_1080p/" + std::string(name) + "/one_thread" + suffix).c_str(),
                                         convertFrames, convert, cache.pictures)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime()
                ->Repetitions(5);
        benchmark::RegisterBenchmark(("BgraToI420_1080p/best/two_halves" + suffix).c_str(), convertFramesInHalves,
                                     cache.pictures)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->Repetitions(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    registerCases();
    const pixel_rows::ConvertRows best = pixel_rows::bestConverter();
    std::printf("converter picked for this CPU: %s\n", best == pixel_rows::avx512Converter()  ? "AVX-512 with VNNI"
                                                       : best == pixel_rows::avx2Converter()  ? "AVX2"
                                                       : best == pixel_rows::ssse3Converter() ? "SSSE3"
                                                                                              : "portable");
    benchmark::Initialize(&count, args.data());
    printLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    printLoad("after");
    benchmark::Shutdown();
    return 0;
}
