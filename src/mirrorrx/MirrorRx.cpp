/*
 * Ties an RTSP server and a mirror-stream server into one service and connects both to the
 * application's callback table. mirror_rxservice_init builds them from a private copy of the
 * settings, start brings up the stream server first because the RTSP side is told its port, and
 * destroy takes both down before the record goes. Stream packets come back through
 * video_process_data, which translates their type, while the other table entries are the
 * application's own functions or small stubs. Start, stop and the queries share one mutex.
 */
#include "MirrorRx.h"

#include "KeyFile.h"
#include "Records.h"
#include "Rx.h"
#include "RxCallbacks.h"
#include "TcpServer.h"

#include <cstdio>
#include <mutex>

using namespace mirrorrx;

namespace {

// The limit for all peers together; with the default of 8 per address, six addresses at their
// limit use it up.
constexpr int kRtspConnections = 48;
// Information and above: the per-request and per-connection lines are debug lines, so a peer that
// floods requests or connections cannot flood standard output.
constexpr int kLogLevel = LOGGER_INFO;
// A codec configuration larger than this is no parameter set: it is dropped.
constexpr int kMaxCodecConfig = 1024;

constexpr int kPacketPreviewConfig = 0x100;
constexpr int kPacketPreviewFrame = 0x101;
constexpr int kPacketCameraConfig = 0x200;
constexpr int kPacketCameraFrame = 0x201;

void print_log(void *, int level, const char *msg) { std::printf("RX LOG(%d): %s\n", level, msg); }

// The stubs from here to audio_set_coverart fill slots for which the application's table has no
// counterpart; they print their own name at most.
void video_setup(const char *) { std::printf(" --%s", __func__); }

void video_close(const char *) { std::printf(" %s", __func__); }

void heartbeat(const char *) {}

void audio_flush(void *, void *) { std::printf(" %s", __func__); }

void audio_set_volume(void *, void *, float) { std::printf(" %s", __func__); }

void audio_set_metadata(void *, void *, const void *, int) { std::printf(" %s", __func__); }

void audio_set_coverart(void *, void *, const void *, int) { std::printf(" %s", __func__); }

} // namespace

struct mirror_rxservice {
    const IFPCallBack *ifp = nullptr; // the application's table, not a copy
    // An own copy, so that pointers into its strings stay valid after the caller's object is gone.
    MirrorRxConfig config;
    rx_callbacks_s callbacks{};
    rx_s *rx = nullptr; // absent when it could not be made
    tag_tcpserver *stream = nullptr;
    std::mutex mutex; // held by start and stop
};

namespace {

// Mirror-stream thread: routes each packet by type to the application's video callback.
void video_process_data(void *owner, const char *peer, const uint8_t *data, int length, int type)
{
    // The owner is the service that mirror_rxservice_init gave to tcpserver_create. No service
    // mutex is taken here, so a packet does not wait for a start or stop in progress.
    auto *service = static_cast<mirror_rxservice *>(owner);
    const IFPCallBack *ifp = service ? service->ifp : nullptr;
    // A negative length would become a huge value in the cast to uint32_t below.
    if (!ifp || !ifp->video_frame || length < 0)
        return;
    int kind;
    int flag;
    switch (type) {
    case kPacketPreviewConfig:
        std::printf("------00000------play sps pps %d--------\n", length);
        if (length >= kMaxCodecConfig) {
            std::printf("codec configuration of %d bytes dropped\n", length);
            return;
        }
        kind = MIRROR_RX_VIDEO_PREVIEW;
        flag = MIRROR_RX_FLAG_CODEC_CONFIG;
        break;
    case kPacketPreviewFrame:
        kind = MIRROR_RX_VIDEO_PREVIEW;
        flag = MIRROR_RX_FLAG_FRAME;
        break;
    case kPacketCameraConfig:
        kind = MIRROR_RX_VIDEO_CAMERA;
        flag = MIRROR_RX_FLAG_CODEC_CONFIG;
        break;
    case kPacketCameraFrame:
        kind = MIRROR_RX_VIDEO_CAMERA;
        flag = MIRROR_RX_FLAG_FRAME;
        break;
    default: return;
    }
    ifp->video_frame(kind, data, static_cast<uint32_t>(length), flag, ifp->ctx, peer);
}

} // namespace

mirror_rxservice *mirror_rxservice_init(const IFPCallBack *callbacks, const MirrorRxConfig &config)
{
    if (!callbacks)
        return nullptr;
    mirror_rxservice *service = new_record<mirror_rxservice>();
    if (!service)
        return nullptr;
    try {
        service->config = config;
    } catch (const std::bad_alloc &) {
        delete_record(service);
        return nullptr;
    }
    service->ifp = callbacks;

    rx_callbacks_s &cb = service->callbacks;
    // The context, exit_preview and the audio functions are copied here, whereas
    // video_process_data reads video_frame and the context from the application's table on each
    // packet. A later change to that table therefore reaches only the video path.
    cb.cls = callbacks->ctx;
    cb.extra_cls = nullptr;
    cb.video_setup = video_setup;
    cb.video_close = video_close;
    cb.exit_preview = callbacks->exit_preview;
    cb.heartbeat = heartbeat;
    cb.video_process_data = video_process_data;
    cb.audio_init = callbacks->audio_init;
    cb.audio_process = callbacks->audio_data;
    cb.audio_destroy = callbacks->audio_stop;
    cb.audio_flush = audio_flush;
    cb.audio_set_volume = audio_set_volume;
    cb.audio_set_metadata = audio_set_metadata;
    cb.audio_set_coverart = audio_set_coverart;
    cb.audio_remote_control_id = nullptr;
    cb.audio_set_progress = nullptr;

    const char *bind = service->config.bind_address.c_str();
    const MirrorRxConfig &c = service->config;
    const ConnTimeouts timeouts{std::chrono::milliseconds(c.header_timeout_ms),
                                std::chrono::milliseconds(c.idle_timeout_ms)};
    rx_options options;
    options.bind_ipv4 = bind;
    options.send_timeout_ms = c.send_timeout_ms;
    options.timeouts = timeouts;
    options.per_peer_connections = c.rtsp_connections_per_peer;
    options.pending_budget = c.rtsp_pending_budget;
    options.audio_sessions = c.audio_sessions;
    options.audio_sessions_per_peer = c.audio_sessions_per_peer;
    tcpserver_options stream_options;
    stream_options.timeouts = timeouts;
    stream_options.per_peer_connections = c.stream_connections_per_peer;
    stream_options.pending_budget = c.stream_pending_budget;
    // Must come before the key text is wiped below. The callback table passed here is a member of
    // the service, so its address holds until the record is freed.
    service->rx = rx_init(kRtspConnections, &cb, c.private_key_pem.c_str(), &options);
    service->stream = tcpserver_create(c.stream_port, &service->callbacks, service, bind, &stream_options);
    // The key text is no longer needed once read.
    service->config.private_key_pem.assign(service->config.private_key_pem.size(), '\0');
    service->config.private_key_pem.clear();

    if (service->rx) {
        rx_set_log_level(service->rx, kLogLevel);
        rx_set_log_callback(service->rx, print_log, nullptr);
        std::printf("\n\n--[%d] RadAdir init success.\n", service->config.stream_port);
    } else {
        std::printf("\n\n--[%d] RadAdir init falied.\n", service->config.stream_port);
    }
    return service;
}

int mirror_rxservice_start(mirror_rxservice *service)
{
    if (!service)
        return -3;
    std::lock_guard lock(service->mutex);
    // Goes first so that a configured port of 0 has become a real one before the RTSP side is
    // told. If this start fails, the RTSP side gets the configured number.
    const bool stream_ok = service->stream && tcpserver_start(service->stream) == 0;
    bool rtsp_ok = false;
    if (service->rx) {
        rx_set_stream_port(service->rx, stream_ok ? tcpserver_get_port(service->stream) : service->config.stream_port);
        // A local copy, so the configured value, such as 0 for a free port, is kept for the next
        // start whatever rx_start stores.
        uint16_t port = service->config.rtsp_port;
        rtsp_ok = rx_start(service->rx, &port, service->config.hardware_address.data(),
                           static_cast<int>(service->config.hardware_address.size())) >= 0;
    }
    if (rtsp_ok)
        std::printf("--[%d] RadAdir start success.\n\n\n", service->config.rtsp_port);
    else
        std::printf("--[%d] RadAdir start failed.\n\n\n", service->config.rtsp_port);
    // Standard output is usually buffered in blocks when it is not a terminal, so without the
    // flush these lines could appear much later.
    std::fflush(stdout);
    if (rtsp_ok && stream_ok)
        return 0;
    // A half-successful start is not undone: with -1 the stream server is left started, with -2
    // the RTSP server is, until stop or destroy.
    if (stream_ok)
        return -1;
    return rtsp_ok ? -2 : -3;
}

void mirror_rxservice_stop(mirror_rxservice *service)
{
    if (!service)
        return;
    std::lock_guard lock(service->mutex);
    tcpserver_stop(service->stream);
    if (service->rx)
        rx_stop(service->rx);
}

void mirror_rxservice_destroy(mirror_rxservice *service)
{
    if (!service)
        return;
    {
        // The inner scope ends before delete_record because the mutex is part of the record and
        // must be unlocked when it is destroyed. The servers go first, since the stream server was
        // given the service as its owner.
        std::lock_guard lock(service->mutex);
        tcpserver_destroy(service->stream);
        service->stream = nullptr;
        rx_destroy(service->rx);
        service->rx = nullptr;
    }
    delete_record(service);
}

MirrorRxListenState mirror_rxservice_listen_state(mirror_rxservice *service)
{
    MirrorRxListenState state;
    if (!service)
        return state;
    std::lock_guard lock(service->mutex);
    state.stream_listening = tcpserver_is_listening(service->stream);
    state.stream_port = tcpserver_get_port(service->stream);
    if (service->rx) {
        state.rtsp_listening = rx_is_listening(service->rx);
        state.rtsp_port = rx_get_port(service->rx);
    }
    return state;
}

MirrorRxUsage mirror_rxservice_usage(mirror_rxservice *service)
{
    MirrorRxUsage usage;
    if (!service)
        return usage;
    std::lock_guard lock(service->mutex);
    usage.rtsp_pending = httpd_pending_bytes(rx_get_server(service->rx), &usage.rtsp_pending_peak);
    usage.stream_pending = tcpserver_pending_bytes(service->stream, &usage.stream_pending_peak);
    return usage;
}

int mirror_rx_ensure_key_file(const char *path) { return keyfile_ensure(path); }

int mirror_rx_read_key_file(const char *path, std::string &pem) { return keyfile_read(path, pem); }

// Parses the text as a trial and keeps nothing; only whether a key came out is reported.
bool mirror_rx_key_usable(const std::string &pem)
{
    rsakey *key = rsakey_init_pem(pem.c_str());
    rsakey_destroy(key);
    return key != nullptr;
}
