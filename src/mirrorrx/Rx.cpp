#include "Rx.h"

#include "Records.h"
#include "RxConn.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace mirrorrx {

namespace {

constexpr int kMaxClients = 99;

} // namespace

rx_s *rx_init(int max_clients, const rx_callbacks_s *callbacks, const char *pemkey, const rx_options *options)
{
    if (!callbacks || !pemkey || max_clients < 1 || max_clients > kMaxClients)
        return nullptr;
    if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy)
        return nullptr;

    std::unique_ptr<rx_s, decltype(&rx_destroy)> rx(new_record<rx_s>(), rx_destroy);
    if (!rx)
        return nullptr;
    rx->log = logger_init();
    if (!rx->log)
        return nullptr;
    rx->callbacks = *callbacks;
    httpd_options server_options;
    if (options) {
        try {
            rx->bind_ipv4 = options->bind_ipv4 ? options->bind_ipv4 : "";
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        server_options.bind_ipv4 = options->bind_ipv4;
        server_options.send_timeout_ms = options->send_timeout_ms;
        server_options.timeouts = options->timeouts;
        server_options.per_peer_connections = options->per_peer_connections;
        server_options.pending_budget = options->pending_budget;
        rx->audio_quota =
            PeerQuota(std::max(1, options->audio_sessions), std::max(1, options->audio_sessions_per_peer));
    }
    const httpd_callbacks_t handlers{rx.get(), conn_init, conn_request, conn_destroy, conn_activity};
    rx->server = httpd_init(rx->log, &handlers, max_clients, &server_options);
    if (!rx->server)
        return nullptr;
    rx->key = rsakey_init_pem(pemkey);
    if (!rx->key)
        return nullptr;
    return rx.release();
}

int rx_start(rx_s *rx, uint16_t *port, const uint8_t *hwaddr, int hwaddrlen)
{
    if (!rx || !port || hwaddrlen < 0 || (hwaddrlen > 0 && !hwaddr))
        return -1;
    if (hwaddrlen > static_cast<int>(rx->hwaddr.size()))
        return -1;
    if (httpd_is_running(rx->server))
        return 0; // the running server's handler reads the address: it is not changed under it
    std::memcpy(rx->hwaddr.data(), hwaddr, static_cast<size_t>(hwaddrlen));
    rx->hwaddrlen = hwaddrlen;
    return httpd_start(rx->server, port);
}

void rx_stop(rx_s *rx)
{
    if (rx)
        httpd_stop(rx->server);
}

void rx_destroy(rx_s *rx)
{
    if (!rx)
        return;
    rx_stop(rx);
    httpd_destroy(rx->server);
    rsakey_destroy(rx->key);
    logger_destroy(rx->log);
    delete_record(rx);
}

void rx_set_log_level(rx_s *rx, int level)
{
    if (rx)
        logger_set_level(rx->log, level);
}

void rx_set_log_callback(rx_s *rx, logger_callback_t callback, void *cls)
{
    if (rx)
        logger_set_callback(rx->log, callback, cls);
}

void rx_set_stream_port(rx_s *rx, uint16_t port)
{
    if (rx)
        rx->stream_port.store(port);
}

bool rx_is_listening(rx_s *rx) { return rx && httpd_is_listening(rx->server); }

uint16_t rx_get_port(rx_s *rx) { return rx ? httpd_get_port(rx->server) : 0; }

httpd *rx_get_server(rx_s *rx) { return rx ? rx->server : nullptr; }

} // namespace mirrorrx
