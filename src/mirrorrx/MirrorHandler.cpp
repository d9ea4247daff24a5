/*
 * Cuts a byte stream into packets and passes each non-empty payload to the video_process_data
 * callback, if one is set, on the calling thread. Input may arrive in pieces of any size: whole
 * packets are taken directly from it, and an unfinished rest is kept in a growing buffer until
 * later calls complete it. There is no locking, so calls on one handler must not overlap.
 */
#include "MirrorHandler.h"

#include "Records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace mirrorrx {

namespace {

uint32_t read_le32(const uint8_t *p)
{
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint16_t read_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

// The buffer only ever holds the beginning of one packet: whole packets found in the input are
// handed over straight from it, so large frames are copied at most once.
struct mirror_handler {
    const rx_callbacks_s *callbacks = nullptr;
    void *owner = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    // Bytes of the unfinished packet at the start of the buffer, never more than capacity.
    size_t held = 0;

    bool reserve(size_t size)
    {
        if (size <= capacity)
            return true;
        // Doubling keeps copies few: a capacity of 65536 asked for 70000 becomes 131072. The cap
        // below cannot undercut size, because mirror_handler_add_data rejects lengths that do not
        // fit before it reserves.
        size_t grown = std::max<size_t>(capacity ? capacity * 2 : 64 * 1024, size);
        grown = std::min<size_t>(grown, DATA_MEMORY_LEN);
        try {
            auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
            if (held > 0)
                std::memcpy(bigger.get(), buffer.get(), held);
            buffer = std::move(bigger);
            capacity = grown;
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }

    void dispatch(const char *peer, const uint8_t *payload, uint32_t length, uint16_t type)
    {
        if (callbacks->video_process_data)
            callbacks->video_process_data(owner, peer, payload, static_cast<int>(length), type);
    }
};

mirror_handler *mirror_handler_create(const rx_callbacks_s *callbacks, void *owner)
{
    if (!callbacks)
        return nullptr;
    mirror_handler *handler = new_record<mirror_handler>();
    if (!handler)
        return nullptr;
    handler->callbacks = callbacks;
    handler->owner = owner;
    return handler;
}

void mirror_handler_destroy(mirror_handler *handler) { delete_record(handler); }

int mirror_handler_pending(const mirror_handler *handler) { return handler ? static_cast<int>(handler->held) : 0; }

int mirror_handler_add_data(mirror_handler *h, const char *peer, const uint8_t *data, int datalen)
{
    if (!h || !peer) {
        std::printf("Mirror Handler or Request ip is NULL\n");
        return -1;
    }
    if (!data || datalen <= 0)
        return -1;

    size_t left = static_cast<size_t>(datalen);
    while (left > 0) {
        if (h->held == 0 && left >= MIRROR_HEADER_LEN) {
            // Straight from the input while it holds whole packets.
            const uint32_t length = read_le32(data);
            const uint16_t type = read_le16(data + 4);
            if (length > DATA_MEMORY_LEN - MIRROR_HEADER_LEN) {
                std::printf("mirror packet of %u bytes can never fit %d bytes\n", length, DATA_MEMORY_LEN);
                return -2;
            }
            const size_t total = MIRROR_HEADER_LEN + size_t{length};
            // With 300 bytes of input and a length of 100, total is 228: the payload goes out at
            // once, and the remaining 72 bytes, too few for a header, are buffered by the code
            // below.
            if (left >= total) {
                if (length > 0) // a packet of length 0 carries nothing and is skipped
                    h->dispatch(peer, data + MIRROR_HEADER_LEN, length, type);
                data += total;
                left -= total;
                continue;
            }
            // Room for the whole packet is taken now, so its later pieces need no further growth.
            // Here -2 reports a lack of memory.
            if (!h->reserve(total))
                return -2;
            std::memcpy(h->buffer.get(), data, left);
            h->held = left;
            return 0;
        }

        // Complete the header first, then the packet it announces.
        if (h->held < MIRROR_HEADER_LEN) {
            if (!h->reserve(MIRROR_HEADER_LEN))
                return -2;
            const size_t take = std::min(left, MIRROR_HEADER_LEN - h->held);
            std::memcpy(h->buffer.get() + h->held, data, take);
            h->held += take;
            data += take;
            left -= take;
            if (h->held < MIRROR_HEADER_LEN)
                return 0;
        }
        const uint32_t length = read_le32(h->buffer.get());
        const uint16_t type = read_le16(h->buffer.get() + 4);
        if (length > DATA_MEMORY_LEN - MIRROR_HEADER_LEN) {
            std::printf("mirror packet of %u bytes can never fit %d bytes\n", length, DATA_MEMORY_LEN);
            h->held = 0;
            return -2;
        }
        const size_t total = MIRROR_HEADER_LEN + size_t{length};
        // The header already held is carried over if the buffer moves, so the buffer's address
        // must be fetched again after this call.
        if (!h->reserve(total)) {
            h->held = 0;
            return -2;
        }
        const size_t take = std::min(left, total - h->held);
        // Nothing is left when the input ended with the header; a packet of length 0 is still
        // completed in this pass.
        if (take > 0)
            std::memcpy(h->buffer.get() + h->held, data, take);
        h->held += take;
        data += take;
        left -= take;
        if (h->held == total) {
            // Reset before the callback, but the bytes stay in place during it; the next partial
            // packet overwrites them.
            h->held = 0;
            if (length > 0)
                h->dispatch(peer, h->buffer.get() + MIRROR_HEADER_LEN, length, type);
        }
    }
    return 0;
}

} // namespace mirrorrx
