#pragma once
// Audio helpers of the cast tests: a sine generator, an AAC-ELD decoder
// (fdk-aac, as a receiver decodes the cast's sound) and simple measurements.

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class QProcess;

namespace castsupport {

// Interleaved stereo float32 PCM of a sine, starting at sample `first`.
QByteArray sineFloatStereo(double hz, double amplitude, int frames, int rate = 44100, long first = 0);

// Frequency from the zero crossings of one channel, and its RMS level.
double zeroCrossingFrequency(const std::vector<float> &mono, int rate);
double rms(const std::vector<float> &mono);

// Power of one frequency in the samples (Goertzel).
double tonePower(const std::vector<float> &mono, double hz, int rate = 44100);
// The tone at `hz` has more than `factor` times the power of each of its
// neighbours (half, 0.8, 1.25, 1.5 and twice its frequency). Unlike a count
// of zero crossings, the clicks of an underrun in a loaded sound server do
// not spoil it; a missing or shifted tone does.
::testing::AssertionResult toneDominates(const std::vector<float> &mono, double hz, int rate = 44100,
                                         double factor = 10);

// One second of a 1 kHz sine (amplitude 0.5, 44.1 kHz float32 stereo)
// written into the folder and played by pacat to the device (empty: the
// default output). False when the file or the player could not be started.
bool playToneWithPacat(QProcess &player, const QString &folder, const QString &device = {});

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
