/*
 * Both entry points accept their calls and do nothing with them.
 */
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"

void H264Decoder::decodeFrameData(const std::uint8_t *, std::uint32_t, std::int32_t, const QString &) {}
void H264Decoder::exitPreviewForAbnormalBySelf() {}
