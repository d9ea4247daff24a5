#pragma once
// AAC-ELD encoding of 16-bit interleaved stereo PCM (fdk-aac): 44100 Hz,
// 2 channels, 192000 bit/s, 480-sample frames, raw access units (no ADTS, no
// AU header), spectral band replication off so the frames stay 480 samples.
//
// PCM is gathered until a whole frame (1920 bytes) is there; each frame gives
// at most one access unit to the delegate, on the caller's thread. A frame the
// encoder refuses is dropped, so the gathered PCM never grows without bound.
// Thread rule: one thread at a time.

#include <QByteArray>

#include <memory>

namespace Platform {

class FdkAACEncoderDelegate {
public:
    virtual ~FdkAACEncoderDelegate() = default;
    virtual void gotAACEncodedData(const QByteArray &accessUnit) = 0;
};

class FdkAACEncoder {
public:
    static constexpr int kChannels = 2;
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 192000;
    static constexpr int kProfile = 39; // audio object type AAC-ELD
    static constexpr int kFrameLength = 480;
    static constexpr int kFrameBytes = kFrameLength * kChannels * 2;

    // Opens and configures the encoder; see isOpen().
    FdkAACEncoder();
    ~FdkAACEncoder();
    FdkAACEncoder(const FdkAACEncoder &) = delete;
    FdkAACEncoder &operator=(const FdkAACEncoder &) = delete;

    void setDelegate(FdkAACEncoderDelegate *delegate) { m_delegate = delegate; }
    bool isOpen() const;
    // The AudioSpecificConfig the encoder reports (what a decoder needs).
    QByteArray audioSpecificConfig() const;

    void encode(const QByteArray &pcm16);
    // Closes the library handle.
    void finish();

    // PCM gathered but not yet encoded (less than one frame).
    int pendingBytes() const { return int(m_pcmData.size()); }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    FdkAACEncoderDelegate *m_delegate = nullptr;
    QByteArray m_pcmData;
};

} // namespace Platform
