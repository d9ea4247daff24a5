// Public face of the mirror receiver: the service that a room receiver mirrors its screen, its
// camera and its sound into, and the callback table through which it hands them to the application.
//
// Threads: every callback runs on one of the receiver's own threads (video_frame on the
// mirror-stream thread, exit_preview on the RTSP thread, the audio callbacks on the thread of
// their audio session), never with a receiver lock held; callbacks hand user-interface work to the
// main thread themselves. The data handed to a callback is valid only during the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Video kinds of IFPCallBack::video_frame.
inline constexpr int MIRROR_RX_VIDEO_PREVIEW = 0; // mirror-stream packets 0x100 and 0x101
inline constexpr int MIRROR_RX_VIDEO_CAMERA = 1;  // mirror-stream packets 0x200 and 0x201
// Flags of IFPCallBack::video_frame.
inline constexpr int MIRROR_RX_FLAG_CODEC_CONFIG = 0;
inline constexpr int MIRROR_RX_FLAG_FRAME = 1;
// Buffer types of the audio callbacks.
inline constexpr int MIRROR_RX_AUDIO_RAW_PCM = 1;
inline constexpr int MIRROR_RX_AUDIO_PREVIEW = 2; // AAC-ELD decoded to 16-bit PCM, 44100 Hz, stereo
inline constexpr int MIRROR_RX_AUDIO_MIC = 4;     // raw PCM of the room microphone

// The application's table: a context pointer, then five callbacks. The service keeps a pointer
// to it; it must outlive every service made from it.
struct IFPCallBack {
    void *ctx;
    void (*video_frame)(int kind, const uint8_t *data, uint32_t length, int flag, void *ctx, const char *peer);
    void (*exit_preview)(const char *peer, void *ctx);
    // Returns the session handle handed back to audio_data and audio_stop of the same session.
    void *(*audio_init)(void *ctx, void *extra, int bits, int channels, int samplerate, const char *peer,
                        int buffer_type);
    void (*audio_data)(void *ctx, void *extra, void *session, const char *peer, const uint8_t *pcm, int length,
                       int buffer_type);
    void (*audio_stop)(void *ctx, void *extra, void *session, const char *peer, int buffer_type);
};

struct MirrorRxConfig {
    // A PKCS#1 RSA private key in PEM text (2048-bit), from the installation's key file.
    std::string private_key_pem;
    // The installation's 6-byte hardware address, part of the challenge answer.
    std::array<uint8_t, 6> hardware_address{};
    uint16_t rtsp_port = 51040;   // 0 takes a free port (tests)
    uint16_t stream_port = 51030; // 0 takes a free port (tests)
    std::string bind_address;     // dotted IPv4; empty binds every IPv4 address
    // An RTSP peer that takes none of its reply bytes for this long is disconnected.
    int send_timeout_ms = 5000;

    // Bounds against peers that would hold the receiver's connections, memory or threads. The
    // defaults are far beyond what a room receiver does (tests shorten them):
    // - a request line with its headers, or a stream packet's 128-byte header, comes in one write
    //   of its sender, so 10 s to complete one is only reached by a peer that trickles it;
    // - a mirroring sender keeps its RTSP conversation alive every second or so and a stream
    //   sends frames, so two minutes of silence is no live session (the packets of an RTSP
    //   connection's audio session count as its traffic);
    // - a room receiver uses one RTSP connection per mirrored stream (screen, camera, sound,
    //   microphone) and one stream connection each for screen and camera, with an old one still
    //   closing while a new one opens: 8 and 4 per address, below the 48 and 8 in all;
    // - the bodies a room receiver sends are property lists and SDP texts of a few hundred bytes
    //   (cover art at most some hundred KiB) and its largest stream packet is one key frame:
    //   6 MiB of unfinished data per server holds a largest (4 MiB) request or three largest
    //   (2 MiB) packets at once;
    // - it runs at most two audio sessions (preview sound, microphone): 4 per address, 16 in all.
    int header_timeout_ms = 10000;
    int idle_timeout_ms = 120000;
    int rtsp_connections_per_peer = 8;
    int stream_connections_per_peer = 4;
    size_t rtsp_pending_budget = 6 * 1024 * 1024;
    size_t stream_pending_budget = 6 * 1024 * 1024;
    int audio_sessions = 16;
    int audio_sessions_per_peer = 4;
};

struct MirrorRxListenState {
    bool rtsp_listening = false;
    bool stream_listening = false;
    uint16_t rtsp_port = 0; // the bound ports (meaningful while listening)
    uint16_t stream_port = 0;
};

// The receiver's own accounting of what peers make it hold.
struct MirrorRxUsage {
    size_t rtsp_pending = 0;      // bytes of unfinished RTSP requests, now
    size_t rtsp_pending_peak = 0; // the most at once since the service was made
    size_t stream_pending = 0;    // bytes of unfinished mirror-stream packets, now
    size_t stream_pending_peak = 0;
};

struct mirror_rxservice;

// Creates the service; nothing is bound yet. Always returns a record (null only when memory runs
// out or `callbacks` is null); when the key cannot be read or an audio callback is missing, the
// RTSP side is absent ("init falied" is printed) and only the mirror-stream server works.
mirror_rxservice *mirror_rxservice_init(const IFPCallBack *callbacks, const MirrorRxConfig &config);

// Starts the mirror-stream server, then the RTSP server. Returns 0 when both listen, -1 when the
// RTSP server did not start, -2 when the mirror-stream server did not, -3 when neither did.
int mirror_rxservice_start(mirror_rxservice *service);

// Stops both servers and every audio session; their ports are free again when it returns.
void mirror_rxservice_stop(mirror_rxservice *service);

// Stops what still runs and frees the record.
void mirror_rxservice_destroy(mirror_rxservice *service);

// Whether both servers listen now, read in process (the start-up check).
MirrorRxListenState mirror_rxservice_listen_state(mirror_rxservice *service);

MirrorRxUsage mirror_rxservice_usage(mirror_rxservice *service);

// Writes a new 2048-bit RSA key in PKCS#1 PEM form to `path` with mode 0600 (making missing parent
// folders 0700) unless a file is already there. Returns 1 written, 0 already present, negative on
// failure.
int mirror_rx_ensure_key_file(const char *path);

// Reads the PEM text of a key file (at most 64 KiB). Returns 0 or negative.
int mirror_rx_read_key_file(const char *path, std::string &pem);

// Whether the text holds an RSA private key the receiver can sign with.
bool mirror_rx_key_usable(const std::string &pem);
