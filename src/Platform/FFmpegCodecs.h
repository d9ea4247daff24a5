#pragma once
// Inside the media codec module: the FFmpeg engines behind MediaCodecs.h.

#include "Platform/MediaCodecs.h"

namespace Platform {
std::unique_ptr<H264DecoderEngine> makeFFmpegH264Decoder();
std::unique_ptr<PcmConverterEngine> makeFFmpegPcmConverter();
} // namespace Platform
