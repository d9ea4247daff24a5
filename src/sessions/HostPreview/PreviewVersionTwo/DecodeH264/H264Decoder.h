#pragma once
// The one host-preview decoder: mirror-stream packets of the session's
// receiver in, the latest decoded picture out to the open version-2 preview
// window on the main queue. It also runs the window's first-frame watchdog
// (has a codec-configuration packet arrived since the window opened?) and
// passes the receiver's end of a preview on.
//
// Thread rule: decodeFrameData() (splitting, parameter sets, session set-up
// and the synchronous decode) runs on the mirror receiver's stream thread;
// exitPreviewForAbnormalBySelf() on its RTSP thread; everything else on the
// main thread. Session use and destroy() are serialised by one mutex; pictures
// reach the main thread through a one-picture slot, so a stalled main thread
// holds at most one picture, not a queue of them.

#include "Platform/SessionTimer.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"
#include "Platform/H264DecodeCore.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class H264Decoder;

// The open version-2 preview window. All calls on the main thread.
class H264DecoderDelegate {
public:
    virtual ~H264DecoderDelegate() = default;
    // The latest decoded picture, to be shown at once.
    virtual void h264Decoder(const std::shared_ptr<const Platform::DecodedPicture> &picture) {}
    // The session's receiver ended the preview.
    virtual void exitPreview() {}
    // Watchdog: 0 the codec packet arrived; 1, 2 ticks without it; -1 given up.
    virtual void detectFirstFrameResult(std::int64_t result) {}
};

class H264Decoder : public H264DecoderBufferDelegate {
public:
    static constexpr int kDiscardAfterCodecPacket = 5;

    H264Decoder();
    ~H264Decoder() override;

    // Held weakly; main thread.
    void setDelegate(std::weak_ptr<H264DecoderDelegate> delegate);
    // Tests drive the watchdog by hand (main thread, before it starts).
    void setTimerFactory(SessionTimerFactory factory);

    // One mirror-stream packet of the host-preview kind (flag 0: codec
    // configuration, 1: frame) from `ipAddr`; on the stream thread. The data
    // need to stay valid only during the call.
    void decodeFrameData(const std::uint8_t *data, std::uint32_t dataLen, std::int32_t firstFrameFlag,
                         const QString &ipAddr);
    // The receiver at `peer` tore down the preview's stream (RTSP thread).
    // Only the session's receiver ends the preview; the window hears of it on
    // the main queue.
    void exitPreviewForAbnormalBySelf(const QString &peer);

    void startDetectFirstFrame();
    void stopDetectFirstFrame();
    // Ends the decode session (main thread); waits for a decode under way.
    void destroy();

    // For tests and the benchmark.
    bool isSessionUsable() const;
    std::uint64_t picturesDecoded() const { return m_decoded.load(); }

    void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *buffer, std::span<const std::uint8_t> naluPacketData,
                                            std::int32_t naluType) override;

private:
    void initializeDecoder();
    void dispatchPixelBuffer(std::shared_ptr<const Platform::DecodedPicture> picture);
    void deliverLatest();
    void detectFirstFrameFunc();
    void stopDetectFirstFrameTimer();
    void report(std::int64_t result);

    // Stream thread, under m_sessionMutex.
    std::mutex m_sessionMutex;
    H264DecoderBuffer m_decoderBuffer;
    Platform::H264DecodeCore m_core;
    std::vector<std::uint8_t> m_spsData;
    std::vector<std::uint8_t> m_ppsData;
    bool m_isReceiveSPS = false;
    bool m_isReceivePPS = false;
    std::atomic<bool> m_deocderSessionInitialize{false};
    std::int64_t m_discardCount = 0;
    std::uint64_t m_setupFailures = 0;
    std::uint64_t m_decodeFailures = 0;
    std::atomic<std::uint64_t> m_decoded{0};

    // Written on the stream thread, read by the watchdog on the main thread.
    std::atomic<bool> m_isReceiveFirstFrame{false};

    // The latest picture waiting for the main thread.
    std::mutex m_slotMutex;
    std::shared_ptr<const Platform::DecodedPicture> m_slot;

    // Main thread.
    std::weak_ptr<H264DecoderDelegate> m_delegate;
    SessionTimerFactory m_timers;
    SessionTimerPtr m_detectFirstFrameTimer;
    std::int64_t m_detectFirstFrameCount = 0;
    // Cleared by the destructor: blocks queued to the main thread do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
