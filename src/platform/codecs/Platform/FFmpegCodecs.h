#pragma once
// Inside the media codec modules: the FFmpeg engines behind MediaCodecs.h
// (the decoder in the decoding module, the PCM converter in the encoding one).

#include "Platform/MediaCodecs.h"

namespace Platform {
std::unique_ptr<H264DecoderEngine> makeFFmpegH264Decoder();
std::unique_ptr<PcmConverterEngine> makeFFmpegPcmConverter();
} // namespace Platform
