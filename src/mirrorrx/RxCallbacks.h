// The receiver-internal callbacks table through which the RTSP handler, the audio sessions and the
// mirror-stream server reach the application. Written once when a service is made, read after.
#pragma once

#include <cstdint>

namespace mirrorrx {

// Buffer types of an audio session, chosen by the SETUP of the audio stream.
enum : int {
    RX_BUFFER_RAW_PCM = 1, // raw PCM as received
    RX_BUFFER_AAC_ELD = 2, // AAC-ELD decoded to 16-bit PCM
    RX_BUFFER_MIC_PCM = 4, // raw PCM of the room microphone
};

struct rx_callbacks_s {
    void *cls;       // handed back as the first argument of the slots that take it
    void *extra_cls; // handed to the audio slots as their "extra" argument

    // RTSP thread.
    void (*video_setup)(const char *peer);
    void (*video_close)(const char *peer);
    void (*exit_preview)(const char *peer, void *cls);
    void (*heartbeat)(const char *peer);

    // Mirror-stream thread, every complete packet; `owner` is the context the mirror-stream
    // server was made with. The payload is valid only during the call.
    void (*video_process_data)(void *owner, const char *peer, const uint8_t *data, int length, int type);

    // Audio session thread.
    void *(*audio_init)(void *cls, void *extra, int bits, int channels, int samplerate, const char *peer,
                        int buffer_type);
    void (*audio_process)(void *cls, void *extra, void *session, const char *peer, const uint8_t *data, int length,
                          int buffer_type);
    void (*audio_destroy)(void *cls, void *extra, void *session, const char *peer, int buffer_type);
    void (*audio_flush)(void *extra, void *session);
    void (*audio_set_volume)(void *extra, void *session, float volume);
    void (*audio_set_metadata)(void *extra, void *session, const void *data, int length);
    void (*audio_set_coverart)(void *extra, void *session, const void *data, int length);
    void (*audio_remote_control_id)(void *extra, const char *dacp_id, const char *active_remote);
    void (*audio_set_progress)(void *extra, void *session, uint32_t start, uint32_t current, uint32_t end);
};

} // namespace mirrorrx
