// Reassembly of one mirror-stream connection: 128-byte headers, each followed by its payload.
#pragma once

#include "RxCallbacks.h"

#include <cstdint>

namespace mirrorrx {

// The most one connection may hold: a packet's header and payload together must fit.
inline constexpr int DATA_MEMORY_LEN = 0x200000;
inline constexpr int MIRROR_HEADER_LEN = 128;

struct mirror_handler;

// `owner` is handed to the table's video_process_data with every packet.
mirror_handler *mirror_handler_create(const rx_callbacks_s *callbacks, void *owner);
void mirror_handler_destroy(mirror_handler *handler);

// Appends bytes and hands every completed packet, in order, to video_process_data. Returns 0, -1
// when an argument is missing (the bytes are dropped), or -2 when a header announces a packet that
// can never fit (the connection must then be closed: what follows cannot be framed).
int mirror_handler_add_data(mirror_handler *handler, const char *peer, const uint8_t *data, int datalen);

// Bytes held of a packet not yet complete.
int mirror_handler_pending(const mirror_handler *handler);

} // namespace mirrorrx
