/*
 * Converts blocks of interleaved PCM between sample rates, channel counts and sample formats
 * through libswresample. initWithInputSampleRate records both stream descriptions and builds the
 * converter; until it succeeds, isValid is false and convert returns nothing. The two resample
 * calls share convert and differ in how they size the output. The converter keeps state between
 * blocks, so the blocks of one stream go through one handle in order.
 */
#include "Platform/VEAudioResampleHandle.h"

#include "Platform/Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>

namespace Platform {

namespace {

struct SwrDeleter {
    void operator()(SwrContext *s) const { swr_free(&s); }
};

// The layout is interleaved, so one frame holds a sample of each channel: 16 bits and 2 channels
// give 16 / 8 * 2 = 4 bytes per frame. Zero or negative counts give 0 bytes, which convert refuses
// before dividing by it.
VEAudioResampleHandle::StreamDescription describe(double rate, int channels, int bits, int format)
{
    VEAudioResampleHandle::StreamDescription s;
    s.sampleRate = rate;
    if (format == VEAudioResampleHandle::kFormatSignedInteger)
        s.formatFlags = VEAudioResampleHandle::kFlagIsSignedInteger | VEAudioResampleHandle::kFlagIsPacked;
    else if (format == VEAudioResampleHandle::kFormatFloat)
        s.formatFlags = VEAudioResampleHandle::kFlagIsFloat | VEAudioResampleHandle::kFlagIsPacked;
    s.bytesPerFrame = s.bytesPerPacket = std::uint32_t(bits > 0 && channels > 0 ? bits / 8 * channels : 0);
    s.framesPerPacket = 1;
    s.channelsPerFrame = std::uint32_t(channels > 0 ? channels : 0);
    s.bitsPerChannel = std::uint32_t(bits > 0 ? bits : 0);
    return s;
}

// Maps to libswresample's packed formats, matching the single data plane that convert passes.
// Other pairs, such as 24-bit integer, give NONE and make the init fail.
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

} // namespace

struct VEAudioResampleHandle::Impl {
    std::unique_ptr<SwrContext, SwrDeleter> swr;
};

VEAudioResampleHandle::VEAudioResampleHandle() : d(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
VEAudioResampleHandle::~VEAudioResampleHandle() = default;

bool VEAudioResampleHandle::isValid() const { return d->swr != nullptr; }

bool VEAudioResampleHandle::initWithInputSampleRate(double inputSampleRate, int inputChannels, int inputBitDepth,
                                                    int inputFormat, double outputSampleRate, int outputChannels,
                                                    int outputBitDepth, int outputFormat)
{
    m_in = describe(inputSampleRate, inputChannels, inputBitDepth, inputFormat);
    m_out = describe(outputSampleRate, outputChannels, outputBitDepth, outputFormat);
    // A second init drops the old converter first, so a failed one leaves the handle invalid
    // rather than on old settings.
    d->swr.reset();
    const AVSampleFormat inFmt = sampleFormat(inputBitDepth, inputFormat);
    const AVSampleFormat outFmt = sampleFormat(outputBitDepth, outputFormat);
    const int inRate = int(std::lround(inputSampleRate));
    const int outRate = int(std::lround(outputSampleRate));
    int status = 0;
    if (inFmt == AV_SAMPLE_FMT_NONE || outFmt == AV_SAMPLE_FMT_NONE || inRate <= 0 || outRate <= 0
        || inputChannels < 1 || inputChannels > 8 || outputChannels < 1 || outputChannels > 8) {
        status = AVERROR(EINVAL);
    } else {
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, inputChannels);
        av_channel_layout_default(&outLayout, outputChannels);
        SwrContext *s = nullptr;
        status = swr_alloc_set_opts2(&s, &outLayout, outFmt, outRate, &inLayout, inFmt, inRate, 0, nullptr);
        if (status >= 0)
            status = swr_init(s);
        // Stored only after swr_init succeeded, so a non-null swr means ready to convert.
        if (status >= 0)
            d->swr.reset(s);
        else
            swr_free(&s);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
    }
    if (!d->swr) {
        SysLog("AudioConverterNew failed with status {}", status);
        return false;
    }
    return true;
}

std::optional<QByteArray> VEAudioResampleHandle::convert(const QByteArray &input, bool rateChange)
{
    if (!d->swr || m_in.bytesPerFrame == 0 || m_out.bytesPerFrame == 0)
        return std::nullopt;
    // Rounds down to whole frames: 1023 bytes at 4 per frame are 255 frames, and the last 3 bytes
    // are not converted.
    const int inFrames = int(std::size_t(input.size()) / m_in.bytesPerFrame);
    // Without a rate change every input frame gives one output frame; with
    // one, the converter's own bound (this block and what it holds back).
    const int capacity = rateChange ? swr_get_out_samples(d->swr.get(), inFrames) : inFrames;
    if (capacity < 0)
        return std::nullopt;
    QByteArray out(qsizetype(capacity) * qsizetype(m_out.bytesPerFrame), Qt::Uninitialized);
    std::uint8_t *outPlanes[1] = {reinterpret_cast<std::uint8_t *>(out.data())};
    const std::uint8_t *inPlanes[1] = {reinterpret_cast<const std::uint8_t *>(input.constData())};
    // An empty block passes null, which libswresample takes as the end of the input and answers
    // with samples it held back.
    const int produced = swr_convert(d->swr.get(), outPlanes, capacity, inFrames > 0 ? inPlanes : nullptr, inFrames);
    if (produced < 0) {
        if (rateChange)
            SysLog("Error converting audio data: {}", produced);
        else
            SysLog("AudioConverterConvertComplexBuffer failed with status {}", produced);
        return std::nullopt;
    }
    out.truncate(qsizetype(produced) * qsizetype(m_out.bytesPerFrame));
    return out;
}

// For equal rates: the output has room for exactly as many frames as came in.
std::optional<QByteArray> VEAudioResampleHandle::resamplePCMData1(const QByteArray &input)
{
    return convert(input, false);
}

// For differing rates: 480 frames going from 24000 to 48000 Hz become about 960, more than the
// equal-count buffer could take.
std::optional<QByteArray> VEAudioResampleHandle::resamplePCMData2(const QByteArray &input)
{
    return convert(input, true);
}

} // namespace Platform
