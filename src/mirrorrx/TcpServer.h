// The mirror-stream server: up to eight TCP connections whose packets go to the callbacks table.
#pragma once

#include "ConnGuard.h"
#include "RxCallbacks.h"

#include <cstddef>
#include <cstdint>

namespace mirrorrx {

inline constexpr int TCPSERVER_MAX_CONNECTIONS = 8;

struct tcpserver_options {
    // A packet's 128-byte header must be complete within `timeouts.header` of its first byte; a
    // connection that sends nothing for `timeouts.idle` is closed.
    ConnTimeouts timeouts{};
    // Connections one peer address may hold at once; further ones are closed when accepted.
    int per_peer_connections = 4;
    // Bytes of unfinished packets held across all connections; when a read takes the sum over it,
    // the connection holding the most is closed.
    size_t pending_budget = 6 * 1024 * 1024;
};

struct tag_tcpserver;

// Nothing is bound yet. The table is kept by pointer and must outlive the server; `owner` is handed
// to video_process_data with every packet. `bind_ipv4` null or "" binds every IPv4 address.
tag_tcpserver *tcpserver_create(uint16_t port, const rx_callbacks_s *callbacks, void *owner,
                                const char *bind_ipv4 = nullptr, const tcpserver_options *options = nullptr);
// The caller stops the server first.
void tcpserver_destroy(tag_tcpserver *server);

// Binds, listens and starts the task thread. Returns 0, or -1 (no socket could be bound), -2
// (address reuse could not be set), -3 (listen failed), -4 (the thread could not be started).
// Starting a running server does nothing and returns 0.
int tcpserver_start(tag_tcpserver *server);
// Stops the task at once (it is woken), closing its connections and its listening socket.
void tcpserver_stop(tag_tcpserver *server);

bool tcpserver_is_listening(tag_tcpserver *server);
// The bound port once started (the port asked for, or the one chosen for port 0).
uint16_t tcpserver_get_port(tag_tcpserver *server);
// Bytes of unfinished packets held now, and the most held at once since the server was made.
size_t tcpserver_pending_bytes(tag_tcpserver *server, size_t *peak = nullptr);

} // namespace mirrorrx
