#pragma once
// Owners of the FFmpeg objects both codec modules use (frame, scaler), the
// library's error text and its log level. Nothing here needs libavcodec: the
// encoding module does not load it.

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <mutex>
#include <string>

namespace Platform {

struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct SwsDeleter {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsDeleter>;

inline std::string averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The library prints its capabilities and statistics at information level,
// and a damaged stream from the network at error level on every picture: only
// warnings and worse pass.
inline void quietFFmpegLogOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_WARNING)
            av_log_set_level(AV_LOG_WARNING);
    });
}

} // namespace Platform
