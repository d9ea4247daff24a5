#pragma once
// The video side of a cast on the display-stream road: the main display is
// captured by a display stream that delivers a frame, on the main queue, only
// when the screen changed; while the screen is still, the last frame is
// encoded again at the frame rate (from two frame periods after the last
// change), so the receiver keeps getting pictures. A re-sent picture that the
// encoder has already sent goes out as a repeat made without the encoder
// (every macroblock skipped); only a forced key frame, or a picture the
// encoder has not sent yet, runs the encoder again.
//
// Threads: made, started and stopped on the main thread, where the re-send
// timer also fires; frames, re-sends, encoded samples and packets are handled
// on the session's video queue (see VideoSessionBase).

#include "Mirror/VideoSessionBase.h"
#include "Platform/DisplayStream.h"
#include "Platform/H264SkipPicture.h"

#include <memory>

class VideoDisplaySession final : public VideoSessionBase {
public:
    VideoDisplaySession(DevicePtr device, const CastOptions &options = {});
    ~VideoDisplaySession() override;

    // The screen's size as the encoder's source.
    std::pair<int, int> getMyScreenRect() const { return sourceSize(); }
    bool hasDisplayStream() const { return displayStream != nullptr; }
    std::uint64_t framesResent() const { return m_resent.load(); }
    // Re-sent frames that went out as repeats, without the encoder.
    std::uint64_t framesRepeated() const { return m_repeatsSent.load(); }

protected:
    void startScreenCapture() override;
    void stopScreenCapture(bool removeVirtualDisplay) override;
    long nextWriteTag() override { return ++currentSockTag; }
    void logStop() override;
    void logDisconnect(const Platform::SocketError &error) override;
    void logConnectRefused() override;
    void didConnect() override;
    int sizeMultiple() const override { return 2; }
    void logEncoderChange() override;
    bool repeatWithoutEncoder(const Platform::CapturedFrame &frame) override;
    void requestPicture() override;
    void deliverEncoded(const Platform::EncodedSample &sample) override;

private:
    void onFrame(const Platform::CapturedFrame &frame);
    void CaptureTimeout();
    void captureTick();

    // Main thread.
    std::unique_ptr<Platform::ScreenStream> displayStream;
    SessionTimerPtr captureScreenTimer;
    // The video queue (while capturing; the main thread between captures).
    // Which picture was handed to the encoder last, without its pixels: the
    // encoder converts them and lets the capture buffer go, so one buffer
    // serves the capture.
    Platform::CapturedFrame currentSurface;
    // Ms since the last complete frame: set by frames on the video queue,
    // advanced by the timer on the main thread.
    std::atomic<std::int64_t> captureScreenTimout{0};
    long currentSockTag = 0;
    std::atomic<std::uint64_t> m_resent{0};
    std::atomic<std::uint64_t> m_repeatsSent{0};
    // The last picture sent (its format, capture time and source picture)
    // and the repeats made after it.
    Platform::EncodedSample m_lastSent;
    Platform::H264SkipPictureWriter m_repeats;
};
