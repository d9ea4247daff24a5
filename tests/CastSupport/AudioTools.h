#pragma once
// Audio helpers of the cast tests: a sine generator, an AAC-ELD decoder
// (fdk-aac, as a receiver decodes the cast's sound) and simple measurements.

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace castsupport {

// Interleaved stereo float32 PCM of a sine, starting at sample `first`.
QByteArray sineFloatStereo(double hz, double amplitude, int frames, int rate = 44100, long first = 0);

// Frequency from the zero crossings of one channel, and its RMS level.
double zeroCrossingFrequency(const std::vector<float> &mono, int rate);
double rms(const std::vector<float> &mono);

class AacEldDecoder {
public:
    // With the encoder's AudioSpecificConfig (raw access units).
    explicit AacEldDecoder(const QByteArray &audioSpecificConfig);
    ~AacEldDecoder();
    bool ok() const;
    // Decodes one access unit; appends the left channel (scaled to -1..1).
    bool decode(const QByteArray &accessUnit, std::vector<float> &left);
    int frameSize() const;
    int sampleRate() const;
    int channels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace castsupport
