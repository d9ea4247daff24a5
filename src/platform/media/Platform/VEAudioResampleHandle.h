#pragma once
// The PCM converter: interleaved linear PCM of one rate, channel count and
// sample format into another (libswresample).
//
// One converter serves one stream for its whole life and is fed each block
// once: samples the filter still holds at the end of a block come out at the
// start of the next, so a stream is converted without gaps or repeats.
// Thread rule: one thread at a time per handle.

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>

namespace Platform {

class VEAudioResampleHandle {
public:
    // Format codes of the configuring operation.
    static constexpr int kFormatSignedInteger = 1;
    static constexpr int kFormatFloat = 2;

    // The stream description of one side.
    struct StreamDescription {
        double sampleRate = 0;
        std::uint32_t formatFlags = 0; // kFlag... below
        std::uint32_t bytesPerPacket = 0;
        std::uint32_t framesPerPacket = 1;
        std::uint32_t bytesPerFrame = 0;
        std::uint32_t channelsPerFrame = 0;
        std::uint32_t bitsPerChannel = 0;
        std::uint32_t reserved = 0;
    };
    static constexpr std::uint32_t kFlagIsFloat = 1u << 0;
    static constexpr std::uint32_t kFlagIsSignedInteger = 1u << 2;
    static constexpr std::uint32_t kFlagIsPacked = 1u << 3;

    VEAudioResampleHandle();
    ~VEAudioResampleHandle();
    VEAudioResampleHandle(const VEAudioResampleHandle &) = delete;
    VEAudioResampleHandle &operator=(const VEAudioResampleHandle &) = delete;

    // Fills both descriptions and makes the converter; false (logged) when
    // the conversion is not possible, and the converter is then absent.
    bool initWithInputSampleRate(double inputSampleRate, int inputChannels, int inputBitDepth, int inputFormat,
                                 double outputSampleRate, int outputChannels, int outputBitDepth, int outputFormat);

    // Conversions without a rate change: as many output frames as whole input
    // frames. Nothing when there is no converter or the conversion failed.
    std::optional<QByteArray> resamplePCMData1(const QByteArray &input);
    std::optional<QByteArray> resamplePCMData3(const QByteArray &input) { return resamplePCMData1(input); }
    // Conversions with a rate change: what the converter gives out for this
    // block (at most the rate ratio times the block, plus what it held back).
    std::optional<QByteArray> resamplePCMData2(const QByteArray &input);

    bool isValid() const;
    const StreamDescription &inputFormat() const { return m_in; }
    const StreamDescription &outputFormat() const { return m_out; }

private:
    std::optional<QByteArray> convert(const QByteArray &input, bool rateChange);

    struct Impl;
    std::unique_ptr<Impl> d;
    StreamDescription m_in;
    StreamDescription m_out;
};

} // namespace Platform
