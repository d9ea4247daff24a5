#include "Recorder.h"

#include <atomic>
#include <cstdio>

namespace mrxtest {

namespace {

Recorder *of(void *p) { return static_cast<Recorder *>(p); }

std::atomic<uintptr_t> next_session{1};

void *new_session() { return reinterpret_cast<void *>(next_session.fetch_add(1) * 16); }

std::string session_name(void *session) { return std::to_string(reinterpret_cast<uintptr_t>(session) / 16); }

void video_frame(int kind, const uint8_t *data, uint32_t length, int flag, void *ctx, const char *peer)
{
    of(ctx)->video({kind, flag, std::string(reinterpret_cast<const char *>(data), length), peer});
}

void exit_preview(const char *peer, void *ctx) { of(ctx)->event(std::string("exit_preview ") + peer); }

void *audio_init(void *ctx, void *, int bits, int channels, int rate, const char *peer, int type)
{
    void *session = new_session();
    of(ctx)->event("audio_init " + session_name(session) + " " + std::to_string(bits) + "/" + std::to_string(channels) +
                   "/" + std::to_string(rate) + " type " + std::to_string(type) + " peer '" + peer + "'");
    return session;
}

void audio_data(void *ctx, void *, void *session, const char *peer, const uint8_t *pcm, int length, int type)
{
    of(ctx)->audio(
        {session, peer, std::string(reinterpret_cast<const char *>(pcm), static_cast<size_t>(length)), type});
}

void audio_stop(void *ctx, void *, void *session, const char *peer, int type)
{
    of(ctx)->event("audio_stop " + session_name(session) + " type " + std::to_string(type) + " peer '" + peer + "'");
}

// Receiver-internal slots, with the recorder in `cls` and `extra_cls`.
std::atomic<Recorder *> the_recorder{nullptr}; // the slots without a context reach the rx-level recorder

void video_setup(const char *peer)
{
    if (Recorder *r = the_recorder.load())
        r->event(std::string("video_setup ") + peer);
}

void video_close(const char *peer)
{
    if (Recorder *r = the_recorder.load())
        r->event(std::string("video_close ") + peer);
}

void heartbeat(const char *peer)
{
    if (Recorder *r = the_recorder.load())
        r->event(std::string("heartbeat ") + peer);
}

void audio_flush(void *extra, void *session) { of(extra)->event("audio_flush " + session_name(session)); }

void audio_set_volume(void *extra, void *, float volume)
{
    char text[64];
    std::snprintf(text, sizeof text, "volume %.2f", volume);
    of(extra)->event(text);
}

void audio_set_metadata(void *extra, void *, const void *, int length)
{
    of(extra)->event("metadata " + std::to_string(length));
}

void audio_set_coverart(void *extra, void *, const void *, int length)
{
    of(extra)->event("coverart " + std::to_string(length));
}

void audio_set_progress(void *extra, void *, uint32_t start, uint32_t current, uint32_t end)
{
    of(extra)->event("progress " + std::to_string(start) + "/" + std::to_string(current) + "/" + std::to_string(end));
}

} // namespace

IFPCallBack Recorder::ifp_table()
{
    return IFPCallBack{this, video_frame, exit_preview, audio_init, audio_data, audio_stop};
}

mirrorrx::rx_callbacks_s Recorder::rx_table()
{
    the_recorder = this;
    mirrorrx::rx_callbacks_s table{};
    table.cls = this;
    table.extra_cls = this;
    table.video_setup = video_setup;
    table.video_close = video_close;
    table.exit_preview = exit_preview;
    table.heartbeat = heartbeat;
    table.audio_init = audio_init;
    table.audio_process = audio_data;
    table.audio_destroy = audio_stop;
    table.audio_flush = audio_flush;
    table.audio_set_volume = audio_set_volume;
    table.audio_set_metadata = audio_set_metadata;
    table.audio_set_coverart = audio_set_coverart;
    table.audio_set_progress = audio_set_progress;
    return table;
}

void Recorder::log_line(void *cls, int level, const char *msg) { of(cls)->event(std::string("log ") + msg); }

} // namespace mrxtest
