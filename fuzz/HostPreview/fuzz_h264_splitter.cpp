// The Annex-B splitter over a series of packets: each is one byte (odd: a
// codec packet), two bytes of length, then its bytes. Every sample handed
// over must be whole length-prefixed units.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
struct Checker : H264DecoderBufferDelegate {
    void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *, std::span<const std::uint8_t> d,
                                            std::int32_t type) override
    {
        size_t off = 0;
        while (off < d.size()) {
            if (d.size() - off < 5)
                abort();
            const size_t n =
                (size_t(d[off]) << 24) | (size_t(d[off + 1]) << 16) | (size_t(d[off + 2]) << 8) | d[off + 3];
            if (n == 0 || n > d.size() - off - 4)
                abort();
            off += 4 + n;
        }
        if (type < 0 || type > 31)
            abort();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    H264DecoderBuffer buffer;
    Checker checker;
    buffer.setDelegate(&checker);
    size_t pos = 0;
    while (size - pos >= 3) {
        const bool codec = data[pos] & 1;
        size_t length = size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        if (length > size - pos)
            length = size - pos;
        const std::span<const std::uint8_t> packet(data + pos, length);
        if (codec)
            buffer.pushFirstFrameData(packet);
        else
            buffer.pushNotFirstFrameData(packet);
        pos += length;
    }
    return 0;
}
