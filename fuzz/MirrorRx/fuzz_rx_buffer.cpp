// The audio jitter buffer under a stream of queue, dequeue and flush operations.
#include "RxBuffer.h"
#include "RxCallbacks.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace mirrorrx;

// The first byte picks the buffer type and the rest is a run of operations. Each starts with a
// byte whose value modulo 4 selects the action, so half of all values queue a packet, and whose
// bit 0x10 selects a variant of it. Input too short for an operation's fixed operands ends the
// run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static constexpr int kTypes[] = {RX_BUFFER_RAW_PCM, RX_BUFFER_AAC_ELD, RX_BUFFER_MIC_PCM};
    const int type = kTypes[data[0] % 3];
    std::unique_ptr<rx_buffer, decltype(&rx_buffer_destroy)> buffer(rx_buffer_init(type), rx_buffer_destroy);
    if (!buffer)
        return 0;
    size_t pos = 1;
    while (pos < size) {
        const uint8_t op = data[pos++];
        switch (op % 4) {
        case 0:
        case 1: { // queue a packet: 2 bytes of length, then its bytes
            if (size - pos < 2)
                return 0;
            // Big-endian, reduced to 0..2999: the bytes 0C 00 make 3072, which becomes 72. The
            // clamp below keeps the packet inside the input, and a length of zero is still queued.
            size_t length = (size_t{data[pos]} << 8 | data[pos + 1]) % 3000;
            pos += 2;
            if (length > size - pos)
                length = size - pos;
            const int result = rx_buffer_queue(buffer.get(), data + pos, static_cast<int>(length), (op & 0x10) == 0);
            if (result < -1 || result > 1)
                __builtin_trap();
            pos += length;
            break;
        }
        case 2: { // take everything that is ready
            int length = 0;
            int taken = 0;
            // The cap on taken turns a buffer that never runs dry into a trap rather than an
            // endless loop.
            while (const uint8_t *audio = rx_buffer_dequeue(buffer.get(), &length, (op & 0x10) != 0)) {
                if (length < 0 || length > RX_BUFFER_SLOT_SIZE || ++taken > 70000)
                    __builtin_trap();
                // The volatile sink keeps the compiler from dropping the reads, so every byte of
                // the reported length is really touched.
                volatile uint8_t sink = 0;
                for (int i = 0; i < length; ++i)
                    sink = sink + audio[i];
                (void)sink;
            }
            break;
        }
        default: { // flush to a number, or to nothing
            if (size - pos < 3)
                return 0;
            // The bytes 01 02 03 give 66051, so numbers wider than 16 bits reach the flush too.
            // All three bytes are consumed even when RX_FLUSH_EMPTY is chosen.
            const uint32_t next = (op & 0x10)
                                      ? RX_FLUSH_EMPTY
                                      : (uint32_t{data[pos]} << 16 | uint32_t{data[pos + 1]} << 8 | data[pos + 2]);
            pos += 3;
            rx_buffer_flush(buffer.get(), next);
            break;
        }
        }
    }
    return 0;
}
