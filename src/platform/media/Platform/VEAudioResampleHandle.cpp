/*
 * Converts blocks of interleaved PCM through an engine obtained from the encoding codec module.
 * initWithInputSampleRate() records both stream formats and opens the engine; the resample calls
 * then share convert(), which turns byte counts into frames, sizes the output and trims it to what
 * was produced. The engine stays the same between blocks, so a new init starts a fresh stream.
 */
#include "Platform/VEAudioResampleHandle.h"

#include "Platform/Log.h"
#include "Platform/MediaCodecs.h"

#include <cmath>

namespace Platform {

namespace {

// A format code other than the two known ones leaves the flags at 0. Negative channel or bit
// counts become 0 in the description.
VEAudioResampleHandle::StreamDescription describe(double rate, int channels, int bits, int format)
{
    VEAudioResampleHandle::StreamDescription s;
    s.sampleRate = rate;
    if (format == VEAudioResampleHandle::kFormatSignedInteger)
        s.formatFlags = VEAudioResampleHandle::kFlagIsSignedInteger | VEAudioResampleHandle::kFlagIsPacked;
    else if (format == VEAudioResampleHandle::kFormatFloat)
        s.formatFlags = VEAudioResampleHandle::kFlagIsFloat | VEAudioResampleHandle::kFlagIsPacked;
    // For 16-bit stereo this is 16 / 8 * 2 = 4 bytes. A result of 0 makes convert() refuse every
    // block.
    s.bytesPerFrame = s.bytesPerPacket = std::uint32_t(bits > 0 && channels > 0 ? bits / 8 * channels : 0);
    s.framesPerPacket = 1;
    s.channelsPerFrame = std::uint32_t(channels > 0 ? channels : 0);
    s.bitsPerChannel = std::uint32_t(bits > 0 ? bits : 0);
    return s;
}

} // namespace

// A null converter is the mark of an unusable handle, which isValid() and convert() test.
struct VEAudioResampleHandle::Impl {
    std::unique_ptr<PcmConverterEngine> converter; // made by the media codec module
};

VEAudioResampleHandle::VEAudioResampleHandle() : d(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
VEAudioResampleHandle::~VEAudioResampleHandle() = default;

bool VEAudioResampleHandle::isValid() const { return d->converter != nullptr; }

bool VEAudioResampleHandle::initWithInputSampleRate(double inputSampleRate, int inputChannels, int inputBitDepth,
                                                    int inputFormat, double outputSampleRate, int outputChannels,
                                                    int outputBitDepth, int outputFormat)
{
    m_in = describe(inputSampleRate, inputChannels, inputBitDepth, inputFormat);
    m_out = describe(outputSampleRate, outputChannels, outputBitDepth, outputFormat);
    // Dropped before the new attempt, so a failed init cannot leave an engine that disagrees with
    // the new descriptions.
    d->converter.reset();
    // Status -1 when there is no converter at all (the module logs why).
    int status = -1;
    if (const MediaCodecsTable *codecs = MediaCodecs::get(CodecModule::Encoding)) {
        std::unique_ptr<PcmConverterEngine> converter = codecs->makePcmConverter();
        // The engine takes whole rates, so 44099.6 is opened as 44100 while the description keeps
        // the fraction.
        status = converter->open(int(std::lround(inputSampleRate)), inputChannels, inputBitDepth, inputFormat,
                                 int(std::lround(outputSampleRate)), outputChannels, outputBitDepth, outputFormat);
        if (status == 0)
            d->converter = std::move(converter);
    }
    if (!d->converter) {
        SysLog("AudioConverterNew failed with status {}", status);
        return false;
    }
    return true;
}

std::optional<QByteArray> VEAudioResampleHandle::convert(const QByteArray &input, bool rateChange)
{
    // The zero checks also protect the division below.
    if (!d->converter || m_in.bytesPerFrame == 0 || m_out.bytesPerFrame == 0)
        return std::nullopt;
    // Bytes after the last whole frame are dropped, not kept for the next block: 10 bytes at 4 per
    // frame give 2 frames.
    const int inFrames = int(std::size_t(input.size()) / m_in.bytesPerFrame);
    // Without a rate change every input frame gives one output frame; with
    // one, the converter's own bound (this block and what it holds back).
    const int capacity = rateChange ? d->converter->outputCapacity(inFrames) : inFrames;
    if (capacity < 0)
        return std::nullopt;
    // Left unfilled because the truncation below cuts off whatever the engine did not write.
    QByteArray out(qsizetype(capacity) * qsizetype(m_out.bytesPerFrame), Qt::Uninitialized);
    const int produced = d->converter->convert(reinterpret_cast<const std::uint8_t *>(input.constData()), inFrames,
                                               reinterpret_cast<std::uint8_t *>(out.data()), capacity);
    if (produced < 0) {
        if (rateChange)
            SysLog("Error converting audio data: {}", produced);
        else
            SysLog("AudioConverterConvertComplexBuffer failed with status {}", produced);
        return std::nullopt;
    }
    // The capacity is an upper bound; with room for 1100 frames, 1088 produced and 4 bytes each,
    // 4352 bytes remain.
    out.truncate(qsizetype(produced) * qsizetype(m_out.bytesPerFrame));
    return out;
}

std::optional<QByteArray> VEAudioResampleHandle::resamplePCMData1(const QByteArray &input)
{
    return convert(input, false);
}

std::optional<QByteArray> VEAudioResampleHandle::resamplePCMData2(const QByteArray &input)
{
    return convert(input, true);
}

} // namespace Platform
