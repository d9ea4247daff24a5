// The RTSP request dispatch of the mirror receiver: the bytes of one connection are cut into
// requests by the server's parser and each complete request goes through the handler, with its
// challenge answer, property-list bodies, SDP, audio sessions and stream ends.
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "KeyFile.h"
#include "Rx.h"
#include "RxCallbacks.h"
#include "RxConn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace mirrorrx;

namespace {

void *audio_init(void *, void *, int, int, int, const char *, int)
{
    static int handle;
    return &handle;
}
void audio_process(void *, void *, void *, const char *peer, const uint8_t *, int length, int)
{
    if (!peer || length < 0)
        __builtin_trap();
}
void audio_destroy(void *, void *, void *, const char *, int) {}
void on_peer(const char *peer)
{
    if (!peer)
        __builtin_trap();
}
void exit_preview(const char *peer, void *) { on_peer(peer); }

// One receiver for the whole run: making its key takes a moment.
rx_s *receiver()
{
    static rx_s *rx = [] {
        rx_callbacks_s callbacks{};
        callbacks.video_setup = on_peer;
        callbacks.video_close = on_peer;
        callbacks.heartbeat = on_peer;
        callbacks.exit_preview = exit_preview;
        callbacks.audio_init = audio_init;
        callbacks.audio_process = audio_process;
        callbacks.audio_destroy = audio_destroy;
        const std::string pem = keyfile_generate_pem();
        rx_options options;
        options.bind_ipv4 = "127.0.0.1"; // audio sessions bind loopback ports only
        rx_s *made = rx_init(4, &callbacks, pem.c_str(), &options);
        if (!made)
            std::abort();
        rx_set_log_level(made, 0);
        // Not started: only the handler runs. The hardware address feeds the challenge answer.
        const uint8_t hwaddr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::copy(hwaddr, hwaddr + 6, made->hwaddr.begin());
        made->hwaddrlen = 6;
        return made;
    }();
    return rx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rx_s *rx = receiver();
    const uint8_t local[4] = {127, 0, 0, 1};
    const uint8_t remote[4] = {127, 0, 0, 1};
    void *conn = conn_init(rx, local, 4, remote, 4);
    if (!conn)
        return 0;

    const char *bytes = reinterpret_cast<const char *>(data);
    int left = static_cast<int>(size);
    std::unique_ptr<http_request, decltype(&http_request_destroy)> request(http_request_init(), http_request_destroy);
    bool disconnect = false;
    while (left > 0 && request && !disconnect) {
        const int rest = http_request_add_data(request.get(), bytes, left);
        if (rest < 0 || rest > left)
            __builtin_trap();
        if (http_request_has_error(request.get()) || !http_request_is_complete(request.get()))
            break;
        http_response *raw = nullptr;
        conn_request(conn, request.get(), &raw);
        std::unique_ptr<http_response, decltype(&http_response_destroy)> response(raw, http_response_destroy);
        if (response) {
            int length = 0;
            const char *reply = http_response_get_data(response.get(), &length);
            if (!reply || length <= 0)
                __builtin_trap();
            disconnect = http_response_get_disconnect(response.get());
        }
        request.reset(http_request_init());
        bytes += left - rest;
        left = rest;
    }
    conn_destroy(conn); // ends any audio session the requests started
    return 0;
}
