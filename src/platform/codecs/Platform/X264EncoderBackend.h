#pragma once
// The software H.264 encoder: libx264 through its own interface (not
// libavcodec), with the captured BGRA pictures turned into 4:2:0 planes first
// (only what changed since the picture a set of planes holds; libswscale when
// it must be scaled). Two sets of planes: a picture can be converted on the
// capture thread (takeIn) while x264 encodes the one before.
//
// Threads: one in real time, where it costs the least CPU a picture; when a
// picture takes more than half a frame time on average over ten pictures, the
// encoder is opened again once with slice threads and the next picture is a
// key frame.
//
// Latency settings, kept together: the "zerolatency" tuning (no lookahead,
// no frame threads, so a picture comes out of the call that put it in), no
// B-frames unless reordering is allowed, no key frames of the encoder's own
// choosing (no scene-cut detection, the key-frame interval as given), and
// forced key frames are IDR pictures. The parameter sets are kept out of the
// pictures and handed over in the format description. x264 writes its units
// with 4-byte length prefixes, the samples' own form.

#include "Platform/MonotonicClock.h"
#include "Platform/VideoEncoderBackend.h"

namespace Platform {

class X264EncoderBackend final : public VideoEncoderBackend {
public:
    // The clock times each picture's encode (none: the steady clock).
    explicit X264EncoderBackend(MonotonicClockPtr clock = nullptr);
    ~X264EncoderBackend() override;

    const char *name() const override { return "libx264"; }
    bool open(const VideoEncoderSettings &settings, std::string &error) override;
    bool takeIn(CapturedFrame &frame) override;
    bool encode(CapturedFrame frame, std::int64_t ptsUs, std::int64_t durationUs, bool forceKeyFrame,
                std::vector<EncodedSample> &out) override;
    void flush(std::vector<EncodedSample> &out) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Platform
