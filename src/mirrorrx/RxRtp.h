// One audio RTP session of an RTSP connection: three UDP sockets and a thread that orders the
// packets in the jitter buffer and hands the audio to the application's audio callbacks.
#pragma once

#include "Logger.h"
#include "RxCallbacks.h"

#include <cstdint>

namespace mirrorrx {

struct rx_rtp;

// Made, not running. Null when memory or the buffer cannot be made.
rx_rtp *rx_rtp_init(logger *log, const rx_callbacks_s *callbacks, int buffer_type);

// Only packets whose sender has this IPv4 address are taken (the RTSP peer that set the session
// up); without one every sender is refused. Set before start.
void rx_rtp_set_allowed_peer(rx_rtp *rtp, const uint8_t *address, int length);

// Binds the control, timing and data sockets on free ports of `bind_ipv4` (null: any), writes
// their ports and starts the thread. Returns 0, or -1 when the sockets cannot be made (the ports
// are then 0 and nothing runs) or the session is already started.
int rx_rtp_start(rx_rtp *rtp, bool use_udp, uint16_t remote_cport, uint16_t remote_tport, uint16_t *cport,
                 uint16_t *tport, uint16_t *dport, const char *bind_ipv4 = nullptr);

// Joins the thread (which calls audio_destroy last), closes the sockets, empties the buffer.
void rx_rtp_stop(rx_rtp *rtp);
void rx_rtp_destroy(rx_rtp *rtp);

// Called on the RTSP thread: each only records a pending value that the session thread applies.
void rx_rtp_set_volume(rx_rtp *rtp, float volume); // dB, kept within -144 to 0
void rx_rtp_set_metadata(rx_rtp *rtp, const void *data, int datalen);
void rx_rtp_set_coverart(rx_rtp *rtp, const void *data, int datalen);
void rx_rtp_set_progress(rx_rtp *rtp, uint32_t start, uint32_t current, uint32_t end);
void rx_rtp_flush(rx_rtp *rtp, uint32_t next_seq); // 65536 or more empties the buffer

// The sockets whose datagrams carry audio.
enum class rx_rtp_socket { control, data };
// One datagram of `length` bytes from the session's peer (the sender is checked before): on the
// control socket a resent packet, on the data socket a packet whose audio, and whatever became
// ready behind it, is handed to the audio callback in order. Session thread only; callable on a
// session that was never started (fuzzing).
void rx_rtp_take_datagram(rx_rtp *rtp, rx_rtp_socket socket, const uint8_t *packet, int length);

bool rx_rtp_is_running(rx_rtp *rtp);
// When the session last took a data packet of its peer (steady clock, ns), 0 for never. Any thread.
int64_t rx_rtp_last_packet(rx_rtp *rtp);

} // namespace mirrorrx
