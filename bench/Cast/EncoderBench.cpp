// The cast encoder alone, without X, sockets or the other threads of a cast:
// a page scrolling by 4 pixels a frame (or a moving picture on a still page)
// goes through the x264 backend with the display-stream road's settings at
// 1920x1080, paced at the frame rate, pinned to the cores the process was
// given. Prints the CPU time per frame of the whole process (the encoder's
// threads), the part of it spent converting to 4:2:0, and the bytes a frame.
// A steadier figure than the end-to-end benchmark's for comparing encoder
// settings, as nothing else shares the measurement.
//
//   bench_encoder [changing|video] [frames] [fps]

#include "BenchPictures.h"
#include "Platform/CapturedFrame.h"
#include "Platform/PixelConversion.h"
#include "Platform/X264EncoderBackend.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string content = argc > 1 ? argv[1] : "changing";
    const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 600;
    const int fps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 60;
    const bool video = content == "video";

    const std::vector<std::uint32_t> page = benchpictures::documentPage(kWidth, 2 * kHeight);
    auto pixels = std::make_unique<std::uint32_t[]>(std::size_t(kWidth) * kHeight);
    auto buffer = std::make_shared<Platform::FrameBuffer>();
    buffer->data = reinterpret_cast<std::uint8_t *>(pixels.get());
    buffer->width = kWidth;
    buffer->height = kHeight;
    buffer->stride = kWidth * 4;

    Platform::X264EncoderBackend encoder;
    Platform::VideoEncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.realTime = true;
    settings.maxKeyFrameInterval = 1440000;
    settings.averageBitRate = 3355443;
    settings.dataRateLimitBytes = 1048576;
    settings.dataRateLimitSeconds = 1.0;
    settings.maxFrameDelayCount = 1;
    settings.expectedFrameRate = fps;
    std::string error;
    if (!encoder.open(settings, error)) {
        std::fprintf(stderr, "encoder: %s\n", error.c_str());
        return 1;
    }

    // The picture drawn into the capture buffer stands for the X server's
    // write; its time is taken out of the figures.
    double drawing = 0;
    double converting = 0;
    std::size_t bytes = 0;
    std::vector<Platform::EncodedSample> out;
    const int warmup = std::min(60, frames / 5);
    double cpu0 = 0, wall0 = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int n = 0; n < frames + warmup; ++n) {
        if (n == warmup) {
            cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
            wall0 = seconds(CLOCK_MONOTONIC);
            drawing = converting = 0;
            bytes = 0;
        }
        const double d0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        Platform::PixelRect dirty{0, 0, kWidth, kHeight};
        if (video) {
            if (n == 0)
                std::memcpy(pixels.get(), page.data(), std::size_t(kWidth) * kHeight * 4);
            // The screen animator's clip, in the middle of the still page.
            constexpr int vx = (kWidth - benchpictures::kVideoWidth) / 2;
            constexpr int vy = (kHeight - benchpictures::kVideoHeight) / 2;
            benchpictures::drawVideoFrame(pixels.get() + std::size_t(vy) * kWidth + vx, kWidth,
                                          n % benchpictures::kVideoFrames);
            dirty = {vx, vy, benchpictures::kVideoWidth, benchpictures::kVideoHeight};
        } else {
            const int offset = (n * 4) % kHeight;
            std::memcpy(pixels.get(), page.data() + std::size_t(offset) * kWidth, std::size_t(kWidth) * kHeight * 4);
        }
        const double d1 = seconds(CLOCK_THREAD_CPUTIME_ID);
        drawing += d1 - d0;

        Platform::CapturedFrame frame;
        frame.buffer = buffer;
        frame.stream = 1;
        frame.sequence = std::uint64_t(n) + 1;
        frame.dirty = dirty;
        frame.captureTimeUs = std::int64_t(seconds(CLOCK_MONOTONIC) * 1e6);
        out.clear();
        if (!encoder.encode(std::move(frame), std::int64_t(n) * 1000000 / fps, 1000000 / fps, n == 0, out)) {
            std::fprintf(stderr, "frame %d not encoded\n", n);
            return 1;
        }
        for (const auto &s : out)
            bytes += s.data.size();

        next.tv_nsec += 1000000000L / fps;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - drawing;
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;

    // The conversion alone, on a cold picture as the encoder sees it.
    {
        std::vector<std::uint8_t> planes(std::size_t(kWidth) * kHeight * 3 / 2);
        const Platform::I420Planes dst{planes.data(),
                                       planes.data() + std::size_t(kWidth) * kHeight,
                                       planes.data() + std::size_t(kWidth) * kHeight * 5 / 4,
                                       kWidth,
                                       kWidth / 2,
                                       kWidth / 2,
                                       kWidth,
                                       kHeight};
        const int rounds = 100;
        for (int i = 0; i < rounds; ++i) {
            std::memcpy(pixels.get(), page.data() + std::size_t(i * 4) * kWidth, std::size_t(kWidth) * kHeight * 4);
            const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            Platform::convertBgraToI420(*buffer, {0, 0, kWidth, kHeight}, dst);
            converting += seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        }
        converting /= rounds;
    }

    std::printf("%s %d frames at %d fps (%.1f fps held): CPU %.2f ms a frame (conversion alone %.2f ms), "
                "%.0f bytes a frame, %.2f Mbit/s\n",
                content.c_str(), frames, fps, frames / wall, cpu * 1000 / frames, converting * 1000,
                double(bytes) / frames, double(bytes) * 8 / wall / 1e6);
    return 0;
}
