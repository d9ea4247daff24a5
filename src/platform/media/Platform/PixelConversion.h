#pragma once
// Conversion of captured BGRA pictures into the encoders' 4:2:0 planes
// (BT.601, limited range: what H.264 decoders assume without colour
// information in the stream).

#include "Platform/CapturedFrame.h"

#include <cstdint>

namespace Platform {

struct I420Planes {
    std::uint8_t *y = nullptr;
    std::uint8_t *u = nullptr;
    std::uint8_t *v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    int width = 0;  // even
    int height = 0; // even
};

// Converts the part `rect` of a same-size picture (widened to even
// coordinates). Pixels of the planes outside the rectangle are left as they
// are, so a picture can be kept up to date by converting only what changed.
// The source must be at least planes.width x planes.height.
void convertBgraToI420(const FrameBuffer &src, const PixelRect &rect, const I420Planes &dst);

} // namespace Platform
