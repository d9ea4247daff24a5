#pragma once
// One encoded H.264 picture as the compression session hands it to its
// delegate, in the manner of a sample buffer: the picture's NAL units, each
// behind a 4-byte big-endian length, and the format description with the
// stream's parameter sets.

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

struct VideoFormatDescription {
    int width = 0;
    int height = 0;
    // Parameter set 0 is the sequence parameter set, 1 the picture parameter
    // set: NAL units without start code or length.
    std::vector<std::vector<std::uint8_t>> parameterSets;
};

struct EncodedSample {
    std::vector<std::uint8_t> data; // length-prefixed NAL units
    std::shared_ptr<const VideoFormatDescription> format;
    std::int64_t ptsUs = 0; // as passed to encode()
    std::int64_t durationUs = 0;
    std::int64_t captureTimeUs = 0; // of the frame it came from (monotonic)
    // The captured picture it shows (CapturedFrame's stream and sequence).
    std::uint64_t sourceStream = 0;
    std::uint64_t sourceSequence = 0;
    bool keyFrame = false;
};

} // namespace Platform
