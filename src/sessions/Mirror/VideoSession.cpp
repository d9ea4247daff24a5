/*
 * Captures a screen through a backend stream and hands the frames to the shared encoder path. The
 * constructor fixes the encoding size, a successful connection starts capture, and a disconnect,
 * an encoder change or destruction stops it. The stream pointer doubles as the "running" mark, so
 * starting twice or stopping twice does no harm to the capture.
 */
#include "Mirror/VideoSession.h"

#include "Platform/Log.h"

using namespace Platform;

VideoSession::VideoSession(DevicePtr device, const CastOptions &options)
    : VideoSessionBase(std::move(device), options, true, "changeEncoderAttributeRelatedForM1")
{
    const auto [w, h] = screenRect();
    const auto [ew, eh] = fitToArea(w, h, sizeMultiple());
    m_screenWidth = ew;
    m_screenHeight = eh;
    m_bitrate = 0;
    m_fps = 20;
    LogInfo("M1 video session encoder after width : {} , height: {} ,f:{}", m_screenWidth, m_screenHeight, m_fps);
}

// The stream's handler holds a bare this, so it has to stop before the base part is torn down.
VideoSession::~VideoSession() { stopScreenCapture(true); }

void VideoSession::startScreenCapture()
{
    if (session)
        return;
    if (m_screenWidth < 16 || m_screenHeight < 16) {
        LogError("screen capture cannot start: no screen size");
        return;
    }
    PixelRect area;
    if (!captureArea(area)) {
        LogError("screen capture cannot start: the extended display is not there");
        return;
    }
    // Set along with the encoder before the stream starts, since frames may arrive on the capture
    // thread at once.
    firstFrame.store(true);
    initEncoder();
    DisplayStream::Config cfg;
    cfg.displayName = m_options.displayName;
    cfg.area = area;
    // At 20 frames a second this is 0.05 s; max() keeps the divisor above zero.
    cfg.minimumFrameTime = 1.0 / std::max(1, m_fps);
    cfg.showCursor = true;
    cfg.queue = nullptr; // the capture thread is the frames' serial queue
    cfg.buffers = 1;     // encode() converts the picture on this thread and lets the buffer go
    cfg.threadName = "videoData";
    session = m_backends->screen->makeStream(cfg, [this](const CapturedFrame &f) { admitFrame(f, true, false); });
    std::string error;
    if (!session->start(error)) {
        LogError("screen capture cannot start: {}", error);
        session.reset();
        finishEncoder();
        return;
    }
    m_capturing = true;
}

void VideoSession::stopScreenCapture(bool removeVirtualDisplay)
{
    SysLog("stopScreenCapture..");
    if (removeVirtualDisplay)
        this->removeVirtualDisplay();
    if (!session)
        return;
    LogInfo("stopScreenCapture");
    session->stop(); // joins the capture thread: no frame is admitted after this
    session.reset();
    finishEncoder();
    drainVideoQueue(); // no sample of this capture is sent after this
    m_capturing = false;
}

void VideoSession::logStop() { SysLog("video session stop mirror"); }

void VideoSession::logDisconnect(const SocketError &error)
{
    LogError("VideoSession videosocket disconnected,error={} ({})", error.message, error.code);
}

void VideoSession::logConnectRefused() { SysLog("connecthot failed"); }

// Called once the new values are stored, so the line shows what the next capture will use.
void VideoSession::logEncoderChange()
{
    LogInfo("enter changeEncoderAttributeRelatedForM1:{} x {},{}", m_screenWidth, m_screenHeight, m_fps);
}
