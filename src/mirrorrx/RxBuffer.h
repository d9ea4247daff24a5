// The 32-entry jitter buffer of one audio session: RTP packets in, audio out in sequence order.
#pragma once

#include <cstdint>

namespace mirrorrx {

inline constexpr int RX_BUFFER_ENTRIES = 32;
inline constexpr int RX_BUFFER_SLOT_SIZE = 2048;
inline constexpr int RX_RTP_MIN_PACKET = 12;
inline constexpr int RX_RTP_MAX_PACKET = 32768;
// A flush to this number (or any number of 65536 and more) empties the buffer.
inline constexpr uint32_t RX_FLUSH_EMPTY = 0xffffffffu;

struct rx_buffer;

// For the AAC-ELD type the decoder is opened here; when it cannot be, the buffer still works and
// every AAC-ELD entry has length 0.
rx_buffer *rx_buffer_init(int buffer_type);
void rx_buffer_destroy(rx_buffer *buffer);

// Returns 1 stored, 0 dropped as old or duplicate, -1 refused (length outside 12 to 32768, or a
// raw PCM payload larger than a slot). With `use_seqnum` false the packet is numbered after the
// last one held.
int rx_buffer_queue(rx_buffer *buffer, const uint8_t *data, int datalen, bool use_seqnum);

// The next entry in sequence order, or null. A missing entry is given as 2048 zero bytes when
// `no_resend` is set (or once 32 numbers lie ahead). The bytes stay valid until the next call.
const uint8_t *rx_buffer_dequeue(rx_buffer *buffer, int *length, bool no_resend);

// Clears every entry; a number below 65536 restarts the window there, any other empties it.
void rx_buffer_flush(rx_buffer *buffer, uint32_t next_seq);

} // namespace mirrorrx
