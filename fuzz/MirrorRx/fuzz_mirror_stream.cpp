// Reassembly of the mirror stream, fed in pieces of varying size.
#include "MirrorHandler.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace mirrorrx;

namespace {

struct Count {
    uint64_t packets = 0;
    uint64_t checksum = 0;
};

void touch(void *owner, const char *peer, const uint8_t *payload, int length, int type)
{
    auto *count = static_cast<Count *>(owner);
    if (!peer || length <= 0 || length > DATA_MEMORY_LEN - MIRROR_HEADER_LEN || type < 0 || type > 0xffff)
        __builtin_trap();
    ++count->packets;
    // Every payload byte is read, so a wrong length shows as an out-of-bounds read.
    for (int i = 0; i < length; ++i)
        count->checksum += payload[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    rx_callbacks_s callbacks{};
    callbacks.video_process_data = touch;
    Count count;
    std::unique_ptr<mirror_handler, decltype(&mirror_handler_destroy)> handler(
        mirror_handler_create(&callbacks, &count), mirror_handler_destroy);
    const size_t piece = (size_t{data[0]} << 8 | data[1]) % 4096 + 1;
    size_t pos = 2;
    while (pos < size) {
        const size_t n = size - pos < piece ? size - pos : piece;
        if (mirror_handler_add_data(handler.get(), "10.0.0.1", data + pos, static_cast<int>(n)) == -2)
            break; // the server closes such a connection
        pos += n;
    }
    return 0;
}
