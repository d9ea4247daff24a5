// The RTSP server core: one thread that accepts connections on one IPv4 port, cuts each
// connection's bytes into requests and sends back the handler's responses.
#pragma once

#include "ConnGuard.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Logger.h"

#include <cstddef>
#include <cstdint>

namespace mirrorrx {

// Run on the server thread.
struct httpd_callbacks_t {
    void *opaque;
    void *(*conn_init)(void *opaque, const uint8_t *local, int locallen, const uint8_t *remote, int remotelen);
    void (*conn_request)(void *ptr, http_request *request, http_response **response);
    void (*conn_destroy)(void *ptr);
    // Optional: when the connection last had traffic elsewhere (its audio session), on the
    // steady clock in nanoseconds, 0 for never. Such traffic keeps the connection from the idle
    // time-out.
    int64_t (*conn_activity)(void *ptr);
};

struct httpd_options {
    const char *bind_ipv4 = nullptr; // null or "" binds every IPv4 address
    // A connection whose pending reply makes no progress for this long is closed.
    int send_timeout_ms = 5000;
    // A request's line and headers must be complete within `timeouts.header` of its first byte;
    // a connection that sends nothing for `timeouts.idle` is closed.
    ConnTimeouts timeouts{};
    // Connections one peer address may hold at once; further ones are closed when accepted.
    int per_peer_connections = 8;
    // Bytes of unfinished requests held across all connections; when a read takes the sum over
    // it, the connection holding the most is closed.
    size_t pending_budget = 6 * 1024 * 1024;
};

struct httpd;

// Null when memory runs out or an argument is missing (at least one connection).
httpd *httpd_init(logger *log, const httpd_callbacks_t *callbacks, int max_connections,
                  const httpd_options *options = nullptr);
void httpd_destroy(httpd *server);

// `port` is in-out (0 takes a free port). Returns 1 listening, 0 already running, -1 no socket
// could be made and bound, -2 listen failed, -3 the thread could not be started.
int httpd_start(httpd *server, uint16_t *port);
// Stops the thread (at once: it is woken) and joins it; its connections are closed.
void httpd_stop(httpd *server);

// True from a successful start until the stop that joins the thread.
bool httpd_is_running(httpd *server);
// True while the server thread runs with an open listening socket.
bool httpd_is_listening(httpd *server);
uint16_t httpd_get_port(httpd *server);
// Bytes of unfinished requests held now, and the most held at once since the server was made.
size_t httpd_pending_bytes(httpd *server, size_t *peak = nullptr);

} // namespace mirrorrx
