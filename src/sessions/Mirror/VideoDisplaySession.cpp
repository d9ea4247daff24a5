/*
 * Captures the screen through a display stream, hands frames to the base class for encoding and
 * keeps pictures flowing while the screen is still. onFrame() resets an idle count that
 * captureTick() raises from the main-thread timer; at two frame periods the tick queues
 * CaptureTimeout(), which admits the last frame again. deliverEncoded() remembers what was last
 * sent, and repeatWithoutEncoder() uses that to answer a re-send without encoding.
 */
#include "Mirror/VideoDisplaySession.h"

#include "Platform/Log.h"

using namespace Platform;

VideoDisplaySession::VideoDisplaySession(DevicePtr device, const CastOptions &options)
    : VideoSessionBase(std::move(device), options, false, "changeEncoderAttributeRelated")
{
    const auto [w, h] = getMyScreenRect();
    LogInfo("zuno, encoder begin width : {} , height: {}", w, h);
    const auto [ew, eh] = fitToArea(w, h, sizeMultiple());
    m_screenWidth = ew;
    m_screenHeight = eh;
    m_bitrate = 0;
    m_fps = 20;
    LogInfo("encoder after width : {} , height: {} ,f:{}", m_screenWidth, m_screenHeight, m_fps);
}

// The stream callbacks, the timer and the queued work hold a bare this, so they must end while the
// members still exist.
VideoDisplaySession::~VideoDisplaySession() { stopScreenCapture(true); }

void VideoDisplaySession::didConnect()
{
    if (!videoSocket->setNoDelay(true))
        SysLog("zuno,tcp nodelay fail....");
}

void VideoDisplaySession::startScreenCapture()
{
    if (displayStream)
        return;
    if (m_screenWidth < 16 || m_screenHeight < 16) {
        LogError("ERROR - startScreenCapture error {}", -1);
        return;
    }
    PixelRect area;
    if (!captureArea(area)) {
        LogError("ERROR - startScreenCapture error {}: the extended display is not there", -1);
        return;
    }
    firstFrame.store(true);
    initEncoder();
    // Clearing the format makes repeatWithoutEncoder() decline until this capture has delivered a
    // sample of its own.
    m_lastSent = {};
    m_repeats.reset();
    DisplayStream::Config cfg;
    cfg.displayName = m_options.displayName;
    cfg.area = area;
    cfg.minimumFrameTime = 1.0 / std::max(1, m_fps);
    cfg.showCursor = true;
    cfg.queueDepth = 2;
    // The encoder converts each picture on the capture thread as soon as it
    // is grabbed and the buffer goes back at once: one buffer, and the next
    // picture is grabbed and converted while the video queue encodes this one.
    cfg.buffers = 1;
    cfg.prepare = [this](CapturedFrame &f) {
        if (encoder) // made before capture starts, gone only after it stops
            encoder->takeIn(f);
    };
    cfg.queue = m_videoQueue;
    cfg.threadName = "displayStream";
    displayStream = m_backends->screen->makeStream(cfg, [this](const CapturedFrame &f) { onFrame(f); });
    std::string error;
    // A failed start is undone in full: a stream left in place would make the next start return
    // early as if capture were running.
    if (!displayStream->start(error)) {
        LogError("ERROR - startScreenCapture error {}: {}", -1, error);
        displayStream.reset();
        finishEncoder();
        return;
    }
    m_capturing = true;
    SysLog("VideoDisplaySession start screen capture");
    captureScreenTimout = 0;
    captureScreenTimer = m_timers("captureScreenTimer");
    // Whole milliseconds first, then seconds: 20 frames per second give 50 ms, or 0.05 s.
    captureScreenTimer->startRepeating((1000 / std::max(1, m_fps)) / 1000.0, [this] { captureTick(); });
}

void VideoDisplaySession::stopScreenCapture(bool removeVirtualDisplay)
{
    // Comes before the early return, so the virtual display is removed even when no capture runs.
    if (removeVirtualDisplay)
        this->removeVirtualDisplay();
    if (!displayStream)
        return;
    // The timer goes first so that no tick queues another re-send, then the stream so that no new
    // frame comes; only then does draining leave the queue without capture work.
    captureScreenTimer.reset();
    displayStream->stop();
    drainVideoQueue(); // no frame or re-send of this capture is in hand after this
    finishEncoder();
    drainVideoQueue(); // nor any sample
    displayStream.reset();
    m_capturing = false;
    LogInfo("stop screen capture");
}

void VideoDisplaySession::onFrame(const CapturedFrame &frame)
{
    if (!framesWanted())
        return;
    captureScreenTimout = 0;
    currentSurface = frame;
    currentSurface.buffer.reset(); // re-sends name the picture; the encoder has its pixels
    admitFrame(frame, false, false);
}

void VideoDisplaySession::requestPicture()
{
    if (displayStream)
        displayStream->requestFrame();
}

// Main thread, every frame time. While pictures come the count only moves on
// here: the video queue is woken when a re-send may be due.
void VideoDisplaySession::captureTick()
{
    if (!framesWanted())
        return;
    // At 20 frames per second the period is 50 ms. After a frame, two ticks raise the count to 50
    // and 100, and the third queues the first re-send.
    const std::int64_t period = 1000 / m_captureFps.load();
    if (captureScreenTimout.load() < 2 * period) {
        captureScreenTimout.fetch_add(period);
        return;
    }
    m_videoQueue->async([this] { CaptureTimeout(); });
}

void VideoDisplaySession::CaptureTimeout()
{
    if (!framesWanted())
        return;
    const std::int64_t period = 1000 / m_captureFps.load();
    // Tested again because a frame handled since the tick may have reset the count; then nothing
    // is re-sent. The period is added below in either case, since the tick that queued this call
    // did not add it.
    if (currentSurface.sequence != 0 && captureScreenTimout >= 2 * period) {
        ++m_resent;
        admitFrame(currentSurface, false, true);
    }
    captureScreenTimout += period;
}

bool VideoDisplaySession::repeatWithoutEncoder(const CapturedFrame &frame)
{
    // Stream and sequence must both match, so a repeat goes out only if the last encoded picture
    // is the very one asked for.
    if (!m_lastSent.format || frame.stream != m_lastSent.sourceStream || frame.sequence != m_lastSent.sourceSequence ||
        !m_repeats.canRepeat() || !videoSocket || !videoSocket->isConnected())
        return false;
    Platform::EncodedSample repeat;
    repeat.data = m_repeats.repeatPicture();
    repeat.format = m_lastSent.format;
    // The repeat gets a fresh presentation time but keeps the capture time of the original
    // picture. It goes straight to sendEncoded(), so m_lastSent still describes the encoded one.
    repeat.ptsUs = nowUs();
    repeat.durationUs = 1000000 / m_captureFps.load();
    repeat.captureTimeUs = m_lastSent.captureTimeUs;
    repeat.sourceStream = frame.stream;
    repeat.sourceSequence = frame.sequence;
    sendEncoded(repeat);
    ++m_repeatsSent;
    return true;
}

void VideoDisplaySession::deliverEncoded(const EncodedSample &sample)
{
    if (!sample.format) {
        sendEncoded(sample);
        return;
    }
    // The sample is const, so the repeat writer gets this copy, and the copy is what is sent. Its
    // bytes may be cleared only after sending.
    m_lastSent = sample;
    m_repeats.passEncoded(m_lastSent.data, *m_lastSent.format);
    sendEncoded(m_lastSent);
    m_lastSent.data.clear(); // only its description is kept
}

void VideoDisplaySession::logStop() { SysLog("video display session stop mirror"); }

void VideoDisplaySession::logDisconnect(const SocketError &error)
{
    LogError("zuno VideodisplaySession videosocket disconnected,error={} ({})", error.message, error.code);
}

void VideoDisplaySession::logConnectRefused() { LogError("zuno, 51030 port connecthot failed"); }

void VideoDisplaySession::logEncoderChange()
{
    LogInfo("enter changeEncoderAttributeRelated:{} x {},{}", m_screenWidth, m_screenHeight, m_fps);
}
