#pragma once
// One captured picture of the screen, as the capture side hands it to the
// video session and the video session hands it to the compression session.
//
// The pixels are 32-bit BGRA (byte order B, G, R, A in memory), rows `stride`
// bytes apart. The buffer is shared and read-only once delivered: holding a
// CapturedFrame keeps its buffer out of the capture pool (the "surface in use"
// of a display stream), so a frame may be kept for re-sending while capture
// goes on into the other buffers.

#include <cstdint>
#include <memory>

namespace Platform {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    PixelRect united(const PixelRect &o) const;
    PixelRect intersected(const PixelRect &o) const;
    bool operator==(const PixelRect &o) const = default;
};

inline PixelRect PixelRect::united(const PixelRect &o) const
{
    if (isEmpty())
        return o;
    if (o.isEmpty())
        return *this;
    const int x0 = x < o.x ? x : o.x;
    const int y0 = y < o.y ? y : o.y;
    const int x1 = (x + width > o.x + o.width) ? x + width : o.x + o.width;
    const int y1 = (y + height > o.y + o.height) ? y + height : o.y + o.height;
    return {x0, y0, x1 - x0, y1 - y0};
}

inline PixelRect PixelRect::intersected(const PixelRect &o) const
{
    const int x0 = x > o.x ? x : o.x;
    const int y0 = y > o.y ? y : o.y;
    const int x1 = (x + width < o.x + o.width) ? x + width : o.x + o.width;
    const int y1 = (y + height < o.y + o.height) ? y + height : o.y + o.height;
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Storage of one picture; what keeps it alive is up to the producer.
struct FrameBuffer {
    std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
};

struct CapturedFrame {
    std::shared_ptr<const FrameBuffer> buffer;
    // Monotonic time of the grab, microseconds (steady_clock).
    std::int64_t captureTimeUs = 0;
    // The capture that made the frame (unique in the process) and the running
    // number of its frames, from 1.
    std::uint64_t stream = 0;
    std::uint64_t sequence = 0;
    // The part of the picture that differs from frame `sequence - 1` of the
    // same capture (the whole picture for the first frame). A consumer that
    // did not see frame `sequence - 1` must treat the whole picture as changed.
    // Frames of one stream with the same sequence hold the same picture.
    PixelRect dirty;

    int width() const { return buffer ? buffer->width : 0; }
    int height() const { return buffer ? buffer->height : 0; }
    explicit operator bool() const { return buffer != nullptr; }
};

} // namespace Platform
