// The RTSP receiver: the RTSP server with its request handler, the receiver's key and logger.
#pragma once

#include "ConnGuard.h"
#include "Httpd.h"
#include "Logger.h"
#include "RsaKey.h"
#include "RxCallbacks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace mirrorrx {

struct rx_options {
    const char *bind_ipv4 = nullptr; // the RTSP server's and the audio sessions' address; null: any
    int send_timeout_ms = 5000;      // a peer that takes no reply bytes for this long is closed
    ConnTimeouts timeouts{};         // see httpd_options
    int per_peer_connections = 8;
    size_t pending_budget = 6 * 1024 * 1024;
    // Audio sessions running at once, in all and per peer address; a SETUP beyond them gets no
    // session (its reply names port 0).
    int audio_sessions = 16;
    int audio_sessions_per_peer = 4;
};

struct rx_s {
    rx_callbacks_s callbacks{};
    logger *log = nullptr;
    httpd *server = nullptr;
    rsakey *key = nullptr;
    std::string bind_ipv4;
    std::array<uint8_t, 6> hwaddr{};
    int hwaddrlen = 0;
    // The mirror-stream port reported in the reply to a video SETUP.
    std::atomic<uint16_t> stream_port{51030};
    // The running audio sessions by peer; RTSP thread only.
    PeerQuota audio_quota{16, 4};
};

// Null when a callback among audio_init, audio_process and audio_destroy is missing, the
// connection count is outside 1 to 99, memory runs out, the server cannot be made or the key
// cannot be read.
rx_s *rx_init(int max_clients, const rx_callbacks_s *callbacks, const char *pemkey,
              const rx_options *options = nullptr);

// -1 when more than 6 address bytes are given; otherwise what httpd_start returns (1 started,
// 0 already running, negative failures). `port` is in-out.
int rx_start(rx_s *rx, uint16_t *port, const uint8_t *hwaddr, int hwaddrlen);
void rx_stop(rx_s *rx);
void rx_destroy(rx_s *rx);

void rx_set_log_level(rx_s *rx, int level);
void rx_set_log_callback(rx_s *rx, logger_callback_t callback, void *cls);
void rx_set_stream_port(rx_s *rx, uint16_t port);

bool rx_is_listening(rx_s *rx);
uint16_t rx_get_port(rx_s *rx);
httpd *rx_get_server(rx_s *rx);

} // namespace mirrorrx
