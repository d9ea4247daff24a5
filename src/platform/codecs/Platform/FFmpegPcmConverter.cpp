// PCM conversion with libswresample, inside the media codec module.
#include "Platform/FFmpegCodecs.h"

#include "Platform/VEAudioResampleHandle.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Platform {

namespace {

// Lets unique_ptr release the resampler when the converter is reopened or destroyed.
struct SwrDeleter {
    void operator()(SwrContext *s) const { swr_free(&s); }
};

// Accepts 16- and 32-bit integers and 32- and 64-bit floats; other pairs give NONE, which open()
// refuses. All four are interleaved formats, so convert() passes a single plane each way.
AVSampleFormat sampleFormat(int bits, int format)
{
    if (format == VEAudioResampleHandle::kFormatSignedInteger) {
        if (bits == 16)
            return AV_SAMPLE_FMT_S16;
        if (bits == 32)
            return AV_SAMPLE_FMT_S32;
    } else if (format == VEAudioResampleHandle::kFormatFloat) {
        if (bits == 32)
            return AV_SAMPLE_FMT_FLT;
        if (bits == 64)
            return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

class FFmpegPcmConverter final : public PcmConverterEngine {
public:
    // Returns 0 or a negative FFmpeg error code. The old resampler is dropped first, so after a
    // failed open the converter is closed, not left on its former formats.
    int open(int inRate, int inChannels, int inBits, int inFormat, int outRate, int outChannels, int outBits,
             int outFormat) override
    {
        swr_.reset();
        const AVSampleFormat inFmt = sampleFormat(inBits, inFormat);
        const AVSampleFormat outFmt = sampleFormat(outBits, outFormat);
        if (inFmt == AV_SAMPLE_FMT_NONE || outFmt == AV_SAMPLE_FMT_NONE || inRate <= 0 || outRate <= 0 ||
            inChannels < 1 || inChannels > 8 || outChannels < 1 || outChannels > 8)
            return AVERROR(EINVAL);
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, inChannels);
        av_channel_layout_default(&outLayout, outChannels);
        SwrContext *s = nullptr;
        int status = swr_alloc_set_opts2(&s, &outLayout, outFmt, outRate, &inLayout, inFmt, inRate, 0, nullptr);
        if (status >= 0)
            status = swr_init(s);
        // Ownership passes to the member only once swr_init has succeeded; otherwise the context
        // is freed here, which is harmless if none was allocated.
        if (status >= 0)
            swr_.reset(s);
        else
            swr_free(&s);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        return status < 0 ? status : 0;
    }

    // An upper bound in frames, counting input the resampler still holds back, or -1 when not
    // open.
    int outputCapacity(int inFrames) override { return swr_ ? swr_get_out_samples(swr_.get(), inFrames) : -1; }

    // Counts are frames, not bytes or single samples. Zero input frames pass a null input, which
    // makes swr_convert flush what it has buffered. Output beyond `capacity` stays buffered inside
    // the resampler, so size `out` with outputCapacity().
    int convert(const std::uint8_t *in, int inFrames, std::uint8_t *out, int capacity) override
    {
        if (!swr_)
            return AVERROR(EINVAL);
        std::uint8_t *outPlanes[1] = {out};
        const std::uint8_t *inPlanes[1] = {in};
        return swr_convert(swr_.get(), outPlanes, capacity, inFrames > 0 ? inPlanes : nullptr, inFrames);
    }

private:
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
};

} // namespace

std::unique_ptr<PcmConverterEngine> makeFFmpegPcmConverter() { return std::make_unique<FFmpegPcmConverter>(); }

} // namespace Platform
