// The version-1 fragment gatherer over a series of datagrams, each behind two
// bytes of length. Every picture handed over must be a bounded, checked JPEG.
#include "HostPreview/PreviewVersionOne/JpegFragmentGatherer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JpegFragmentGatherer gatherer;
    gatherer.onPicture = [](std::span<const std::uint8_t> jpeg) {
        if (jpeg.size() > JpegFragmentGatherer::kMaxPictureBytes || JpegFragmentGatherer::isJPEGValid(jpeg) != 0)
            abort();
    };
    size_t pos = 0;
    while (size - pos >= 2) {
        size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        gatherer.unpack({data + pos, length});
        if (gatherer.gatheredBytes() > JpegFragmentGatherer::kMaxPictureBytes)
            abort();
        pos += length;
    }
    return 0;
}
