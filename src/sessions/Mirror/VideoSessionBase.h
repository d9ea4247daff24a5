#pragma once
// What both video sessions of a cast share: the video connection to the
// receiver's TCP 51030, the H.264 compression session and its settings, frame
// admission and the key-frame rule, the mirror-stream packets, the safe-mode
// transform, the receiver's encoder changes, and the loss of the connection
// reported through the cast's status callback.
//
// `VideoSession` (the screen-input road) and `VideoDisplaySession` (the
// display-stream road) add the capture and the few places where the roads
// differ.
//
// Threads: made, driven and destroyed on the main thread; socket callbacks,
// the notification and the restart after an encoder change arrive there.
// Frames never pass through the main thread: admitFrame() runs on the capture
// side's thread or queue, and encoded samples, packet building and the socket
// writes run on the session's serial queue "com.vemora.VemoraPub.castVideo" (the socket is
// thread-safe). Those threads read only atomics, the socket's queued-write
// count, the compression session (whose encode() is thread-safe) and the
// socket pointer; the main thread replaces the compression session and drops
// the socket only while capture is stopped and the queue drained.

#include "Discovery/Device.h"
#include "Mirror/SafeModeTransform.h"
#include "Platform/AsyncSocket.h"
#include "Platform/CapturedFrame.h"
#include "Platform/VideoCompressionSession.h"
#include "Rtsp/CastOptions.h"
#include "Rtsp/CastStatus.h"
#include "VEVirtualExtendDisplay/VEVirtualExtendDisplay.h"

#include <QByteArray>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class VideoSessionBase : public Platform::AsyncSocketDelegate, public Platform::VideoCompressionSessionDelegate {
public:
    ~VideoSessionBase() override;
    VideoSessionBase(const VideoSessionBase &) = delete;
    VideoSessionBase &operator=(const VideoSessionBase &) = delete;

    // Connects to the receiver's video port; capture starts once connected.
    void startMrror();
    // Ends the video connection, also one still being made; nothing of this
    // session starts afterwards.
    void stopMirror();
    bool isBusy() const { return videoSocket != nullptr; }
    void setMonitorCallback(MonitorBlock block) { monitorblock = std::move(block); }
    void setPauseResumeMark(bool pause) { m_pauseCast.store(pause); }
    bool pauseCast() const { return m_pauseCast.load(); }

    // The receiver's encoder change (the notification's dictionary of
    // decimal texts).
    void changeEncoderAttributeRelated(const QVariantMap &info);

    int screenWidth() const { return m_screenWidth; }
    int screenHeight() const { return m_screenHeight; }
    int fps() const { return m_fps; }
    int bitrate() const { return m_bitrate; }
    std::int64_t idrReq() const { return m_idrReq.load(); }
    std::int64_t idrInterval() const { return m_idrInterval.load(); }
    bool isCapturing() const { return m_capturing; }
    bool isCastSourceExtendDisplay() const { return m_isCastSourceExtendDisplay; }
    VEVirtualExtendDisplay *virtualDisplay() const { return veVirtualExtendDisplay.get(); }
    std::uint64_t frameRestarts() const { return m_restarts; }
    // Pictures handed to the encoder since the session was made.
    std::uint64_t encoderCalls() const { return m_encoderCalls.load(); }

    // The encoding size of a source of w x h pixels: at most 1920 x 1080
    // pixels of area (single-precision division, truncated), then rounded up
    // to a multiple of `multiple`.
    static std::pair<int, int> fitToArea(int w, int h, int multiple);
    // The source fitted into a receiver's requested box W x H (not rounded);
    // the source itself when the box is not smaller in area.
    static std::pair<int, int> fitToRequest(int sw, int sh, int W, int H);

    // Called on the video queue for every packet handed to the socket (tests
    // and the benchmark): type, payload size, capture time of its frame.
    // Set it before the cast starts.
    struct PacketInfo {
        std::uint16_t type = 0;
        std::size_t payloadBytes = 0;
        std::int64_t captureTimeUs = 0;
        std::int64_t sentTimeUs = 0;
        bool keyFrame = false;
    };
    void setPacketObserver(std::function<void(const PacketInfo &)> observer) { m_packetObserver = std::move(observer); }

protected:
    VideoSessionBase(DevicePtr device, const CastOptions &options, bool screenInputRoad, const char *notificationName);

    // The road's own parts.
    virtual void startScreenCapture() = 0;
    virtual void stopScreenCapture(bool removeVirtualDisplay) = 0;
    // The tag of the next packet's write (the display-stream road counts its writes).
    virtual long nextWriteTag() { return 0; }
    virtual void logStop() = 0;
    virtual void logDisconnect(const Platform::SocketError &error) = 0;
    virtual void logConnectRefused() = 0;
    virtual void didConnect() {}
    virtual int sizeMultiple() const = 0;
    virtual void logEncoderChange() = 0;

    // The source's size in pixels (the source of the encoding size): the
    // extended display's fixed 2560 x 1600, else the main display's.
    std::pair<int, int> sourceSize() const;
    // What capture takes: the extended display's rectangle (its id stored
    // for reverse control), else the main display (an empty rectangle).
    // False when the extended display has no rectangle.
    bool captureArea(Platform::PixelRect &area);
    // Frames of an extended-display cast wait for the display's enable notice.
    bool framesWanted() const;
    // Ends capture's use of the extended display.
    void removeVirtualDisplay();
    // Makes the compression session with this road's settings; its samples
    // arrive on the video queue.
    void initEncoder();
    void finishEncoder();
    // Waits until the video queue has run every block given to it so far.
    void drainVideoQueue();
    // Frame admission, the key-frame rule and the hand-over to the encoder.
    // `dropOnQueuedWrite`: the screen-input road's first admission step.
    void admitFrame(const Platform::CapturedFrame &frame, bool dropOnQueuedWrite, bool resend);
    // A re-sent frame that needs no key frame: true when the road sent it
    // without the encoder.
    virtual bool repeatWithoutEncoder(const Platform::CapturedFrame &) { return false; }
    // A re-send that needs the encoder, of a frame whose pixels were let go:
    // the road has the screen grabbed again (it arrives as a new frame).
    virtual void requestPicture() {}
    // An encoded picture on its way to the socket (main thread); the road may
    // change it first. The default sends it as it is.
    virtual void deliverEncoded(const Platform::EncodedSample &sample) { sendEncoded(sample); }
    // The codec configuration before a key frame, then the frame packet.
    void sendEncoded(const Platform::EncodedSample &sample);
    // One packet, header and payload in a single write.
    void sendBytes(std::uint16_t type, const QByteArray &payload);
    int socketWriteQueueCount() const;
    void notePacket(std::uint16_t type, std::size_t bytes, std::int64_t captureTimeUs, bool keyFrame);
    // The cast's clock (thread-safe).
    std::int64_t nowMs() const { return m_clock->nowMs(); }
    std::int64_t nowUs() const { return m_clock->nowUs(); }

    // AsyncSocketDelegate
    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidDisconnect(Platform::AsyncSocket *sock, const Platform::SocketError &error) override;
    // VideoCompressionSessionDelegate: the encoded-frame callback.
    void compressionSessionDidEncode(const Platform::EncodedSample &sample) override;

    const bool m_screenInputRoad;
    bool m_isCastSourceExtendDisplay = false;
    std::unique_ptr<VEVirtualExtendDisplay> veVirtualExtendDisplay;
    DevicePtr mDevice;
    CastOptions m_options;
    const Platform::MonotonicClockPtr m_clock;
    const SessionTimerFactory m_timers;
    const Platform::SessionBackendsPtr m_backends;
    std::shared_ptr<Platform::AsyncSocket> videoSocket;
    std::unique_ptr<Platform::VideoCompressionSession> encoder;
    MonitorBlock monitorblock;
    SafeModeTransform m_safeMode;
    bool m_capturing = false;
    // Frames, encoded samples and packet writes; see the thread rule above.
    const Platform::DispatchQueuePtr m_videoQueue;
    // The frame rate of the running capture (read off the main thread).
    std::atomic<int> m_captureFps{20};

    std::atomic<bool> m_pauseCast{false};
    std::atomic<bool> firstFrame{false};
    std::atomic<std::int64_t> m_idrReq{0};
    std::atomic<std::int64_t> m_idrInterval{0};
    std::atomic<std::int64_t> m_idrTime{0};
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_fps = 20;
    int m_bitrate = 0;

private:
    std::string m_notificationName;
    bool m_stopped = false;         // stopMirror() was called: nothing starts again
    std::uint64_t m_generation = 0; // of capture starts, for the delayed restart
    std::uint64_t m_restarts = 0;
    std::function<void(const PacketInfo &)> m_packetObserver;
    std::atomic<std::uint64_t> m_encoderCalls{0};
    // Events that may come with every frame are logged once a second, with
    // their count, rather than 20 to 60 times a second.
    struct PerSecondCount {
        std::atomic<std::int64_t> lastMs{0};
        std::atomic<std::uint64_t> count{0};
        // The count to log now; 0 while the second since the last line runs.
        std::uint64_t add(std::int64_t nowMs)
        {
            const std::uint64_t n = ++count;
            if (nowMs - lastMs.load() < 1000)
                return 0;
            lastMs.store(nowMs);
            count.store(0);
            return n;
        }
    };
    PerSecondCount m_drops;
    PerSecondCount m_plainEncodes; // the screen-input road's unforced frames
    // The delayed capture restart after an encoder change; it goes with the session.
    SessionTimerPtr m_restartTimer;
};
