#pragma once
// What the compression session needs of an H.264 encoder implementation. The
// session owns one backend and calls it from its encoder thread (and takeIn()
// from the thread that hands pictures over); a new
// implementation (a hardware encoder) plugs in here without changes to the
// session's users.

#include "Platform/CapturedFrame.h"
#include "Platform/EncodedSample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    bool realTime = true;
    bool allowFrameReordering = false;
    std::int64_t maxKeyFrameInterval = 0; // frames; 0: the encoder's default
    std::int64_t averageBitRate = 0;      // bit/s; 0: the encoder's default
    std::int64_t dataRateLimitBytes = 0;  // with dataRateLimitSeconds: a cap on the output
    double dataRateLimitSeconds = 0;
    std::int64_t maxFrameDelayCount = -1; // -1: unlimited
    double expectedFrameRate = 0;         // 0: unknown
    std::string profileLevel;             // empty: the encoder's default
};

class VideoEncoderBackend {
public:
    virtual ~VideoEncoderBackend() = default;
    virtual const char *name() const = 0;
    virtual bool open(const VideoEncoderSettings &settings, std::string &error) = 0;
    // Takes the picture's pixels in ahead of its encode, on the calling
    // thread (one thread at a time; while encode() runs on another), and lets
    // the frame's buffer go: the encode of that frame later needs no pixels.
    // A newer picture taken in while one waits may take its place (the older
    // one's encode then fails). False, the frame untouched, when the backend
    // does not do this.
    virtual bool takeIn(CapturedFrame &) { return false; }
    // Encodes one picture (scaled to the session size when it differs) and
    // appends what the encoder gives out. False on an encoder error, or for a
    // frame without pixels that was not taken in (or no longer is). The frame
    // is the backend's: it lets the picture's buffer go as soon as it has
    // taken the pixels in, before encoding.
    virtual bool encode(CapturedFrame frame, std::int64_t ptsUs, std::int64_t durationUs, bool forceKeyFrame,
                        std::vector<EncodedSample> &out) = 0;
    // Gives out what the encoder still holds; no encode() follows.
    virtual void flush(std::vector<EncodedSample> &out) = 0;
};

} // namespace Platform
