// Sequence parameter sets from the network: the picture size the decoders check before a
// decoder is made, and the fields read on the way.
#include "Platform/H264DecodeCore.h"
#include "Platform/H264Syntax.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> nal(data, size);
    int width = -1, height = -1;
    const bool read = H264DecodeCore::spsPictureSize(nal, &width, &height);
    h264::SequenceParameterSet sps;
    if (h264::parseSps(nal, sps) != read)
        __builtin_trap();
    if (!read)
        return 0;
    if (width <= 0 || height <= 0 || width != sps.width || height != sps.height)
        __builtin_trap();
    // Cropping only takes away from the coded size.
    const uint64_t codedWidth = uint64_t(sps.widthMbs) * 16;
    const uint64_t codedHeight = uint64_t(sps.heightMapUnits) * 16 * (sps.frameMbsOnly ? 1 : 2);
    if (uint64_t(width) > codedWidth || uint64_t(height) > codedHeight)
        __builtin_trap();
    if (sps.spsId > 31 || sps.log2MaxFrameNum < 4 || sps.log2MaxFrameNum > 16 || sps.maxNumRefFrames > 16)
        __builtin_trap();
    return 0;
}
