#pragma once
// The mirror receiver's hosting record of AppDelegate, private to the
// application delegate's sources.

#include "App/AppDelegate.h"
#include "MirrorRx.h"

#include <atomic>
#include <memory>
#include <mutex>

class H264Decoder;
class VECAudioStreamPlayer;

struct AppDelegate::MirrorHosting {
    IFPCallBack ifpCallBack{};
    MirrorRxConfig config;
    mirror_rxservice *mServer = nullptr;
    std::shared_ptr<H264Decoder> h264Decoder;
    std::mutex playerMutex; // the receiver's audio threads replace the player
    std::shared_ptr<VECAudioStreamPlayer> streamPlayer;
    // Session handles given to the receiver: the current preview session's
    // (replaced at each preview start) and the microphone's.
    std::shared_ptr<int> previewToken;
    int micToken = 0;
    std::atomic<long> micBlocks{0};
    int restarts = 0;
    SessionTimerPtr statusCheck; // once, a second after the start

    // The five callbacks of the table; they run on the receiver's threads.
    static void video_frame(int kind, const uint8_t *data, uint32_t length, int flag, void *ctx, const char *peer);
    static void exit_preview(const char *peer, void *ctx);
    static void *audio_init(void *ctx, void *extra, int bits, int channels, int samplerate, const char *peer, int type);
    static void audio_data(void *ctx, void *extra, void *session, const char *peer, const uint8_t *pcm, int length,
                           int type);
    static void audio_stop(void *ctx, void *extra, void *session, const char *peer, int type);
};
