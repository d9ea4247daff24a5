/*
 * Carries captured frames to a receiver as H.264 packets and steers that path from connection to
 * teardown. A connection starts the derived class's capture; its frames pass admission, go to the
 * encoder and come back on a serial queue, where they are packed and written to the socket. A
 * queued write, a pause or a missing encoder holds frames back, and a small set of atomics decides
 * which frames must be key frames. Encoder changes stop capture and start it again after a short
 * delay, with a generation number voiding restarts that have been overtaken.
 */
#include "Mirror/VideoSessionBase.h"

#include "App/VemoraGlobal.h"
#include "Mirror/H264Packet.h"
#include "Mirror/MirrorPacketHeader.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/X11ScreenGrabber.h"

#include <chrono>
#include <cmath>

using namespace Platform;

namespace {
// Relies on v not being negative: 1366 with multiple 8 gives (1366 + 7) / 8 = 171, times 8 = 1368.
// A multiple of 1 or less leaves v as it is.
int roundUp(int v, int multiple) { return multiple > 1 ? (v + multiple - 1) / multiple * multiple : v; }
} // namespace

VideoSessionBase::VideoSessionBase(DevicePtr device, const CastOptions &options, bool screenInputRoad,
                                   const char *notificationName)
    : m_screenInputRoad(screenInputRoad), mDevice(std::move(device)), m_options(options),
      m_clock(Platform::clockOrDefault(options.clock)), m_timers(timerFactoryOrDefault(options.timers)),
      m_backends(Platform::backendsOrSystem(options.backends)), m_safeMode(SafeModeTransform::fromSettings()),
      m_videoQueue(DispatchQueue::makeWorker("com.vemora.VemoraPub.castVideo")), m_notificationName(notificationName)
{
    videoSocket = AsyncSocket::create(this, DispatchQueue::main());
    videoSocket->setReportsWrites(false); // a picture's packets need no word back on the main thread
    if (VemoraGlobal::getCastSourceType() == 1 && SystemInfo::osAtLeast(10, 14)) {
        // The flag stays set even when the display cannot be made. sourceSize() then still reports
        // the fixed size, and it is captureArea() that refuses to start.
        m_isCastSourceExtendDisplay = true;
        veVirtualExtendDisplay =
            std::make_unique<VEVirtualExtendDisplay>(m_options.displayName, m_backends->virtualDisplay);
        if (!veVirtualExtendDisplay->create(true))
            LogError("extended-display cast without its display: {}", veVirtualExtendDisplay->lastError());
    }
    // The observer holds a bare this, which is why the destructor has to remove it by the same
    // key.
    NotificationCenter::defaultCenter().addObserver(
        m_notificationName, this, [this](const Notification &n) { changeEncoderAttributeRelated(n.userInfo); });
}

VideoSessionBase::~VideoSessionBase()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // Derived classes stop their capture in their own destructors.
    if (videoSocket)
        videoSocket->setDelegate(nullptr);
    finishEncoder();
}

// A source of up to 2073600 pixels (1920 x 1080) is only rounded. A larger one is shrunk by the
// bigger of the two ratios, so both sides fit and the proportions stay: 2560 x 1600 has ratios
// 1.33 and 1.48, and 1.48 gives 1728 x 1080. The box is turned upright for sources that are not
// wider than high. An empty source gives 0 x 0.
std::pair<int, int> VideoSessionBase::fitToArea(int w, int h, int multiple)
{
    if (w <= 0 || h <= 0)
        return {0, 0};
    if (std::int64_t(w) * h > 2073600) {
        const float fw = float(w), fh = float(h);
        float scale;
        if (w > h)
            scale = std::max(fw / 1920.0f, fh / 1080.0f);
        else
            scale = std::max(fw / 1080.0f, fh / 1920.0f);
        w = int(fw / scale);
        h = int(fh / scale);
    }
    return {roundUp(w, multiple), roundUp(h, multiple)};
}

// The box is taken as lying on its side and is turned for an upright source: 1080 x 1920 with a
// request of 1280 x 720 divides by max(1080/720, 1920/1280) = 1.5 and gives 720 x 1280. Areas are
// compared in 64 bits so that large sides cannot overflow.
std::pair<int, int> VideoSessionBase::fitToRequest(int sw, int sh, int W, int H)
{
    if (W <= 0 || H <= 0 || std::int64_t(W) * H >= std::int64_t(sw) * sh)
        return {sw, sh};
    const float fw = float(sw), fh = float(sh);
    float scale;
    if (sw > sh)
        scale = std::max(fw / float(W), fh / float(H));
    else
        scale = std::max(fw / float(H), fh / float(W));
    return {int(fw / scale), int(fh / scale)};
}

// A size of 0 x 0 means the display could not be read; callers must check for it before dividing
// or encoding.
std::pair<int, int> VideoSessionBase::sourceSize() const
{
    if (m_isCastSourceExtendDisplay)
        return {VEVirtualExtendDisplay::kWidth, VEVirtualExtendDisplay::kHeight};
    std::string error;
    const PixelRect area = m_backends->screen->mainMonitorArea(m_options.displayName, error);
    if (area.isEmpty()) {
        LogError("cannot read the main display's size: {}", error);
        return {0, 0};
    }
    return {area.width, area.height};
}

bool VideoSessionBase::captureArea(PixelRect &area)
{
    // An empty area with a true result stands for the whole main display, so callers must go by
    // the return value and not by the rectangle.
    area = {};
    if (!m_isCastSourceExtendDisplay)
        return true;
    const auto bounds = veVirtualExtendDisplay ? veVirtualExtendDisplay->bounds() : std::nullopt;
    if (!bounds || bounds->isEmpty())
        return false;
    VemoraGlobal::setVirtualDisplayID(veVirtualExtendDisplay->getVEVirtualExtendDisplayId());
    area = {bounds->x, bounds->y, bounds->width, bounds->height};
    return true;
}

bool VideoSessionBase::framesWanted() const
{
    return !m_isCastSourceExtendDisplay || VEVirtualExtendDisplay::isEnableGetFrame();
}

void VideoSessionBase::removeVirtualDisplay()
{
    if (veVirtualExtendDisplay && SystemInfo::osAtLeast(10, 14))
        veVirtualExtendDisplay->destory();
}

void VideoSessionBase::startMrror()
{
    if (m_stopped || !videoSocket)
        return;
    std::string error;
    if (!videoSocket->connectToHost(mDevice->mHostIp().toStdString(), m_options.videoPort,
                                    m_options.videoConnectTimeout, &error)) {
        logConnectRefused();
        return;
    }
    // 0 marks a later disconnect as not asked for. stopMirror() sets 1, and socketDidDisconnect()
    // reads the mark to decide whether the status callback is told.
    videoSocket->setUserData(0);
}

// Does not stop capture itself: that happens in socketDidDisconnect(), when the closing of the
// socket is reported.
void VideoSessionBase::stopMirror()
{
    logStop();
    m_stopped = true;
    ++m_generation; // a pending restart must not start capture again
    if (videoSocket && !videoSocket->isDisconnected()) {
        videoSocket->setUserData(1);
        videoSocket->disconnect();
    }
}

void VideoSessionBase::socketDidConnectToHost(AsyncSocket *sock, const std::string &, uint16_t)
{
    // A connection that completes after stopMirror() must not start capture.
    if (sock != videoSocket.get() || m_stopped)
        return;
    didConnect();
    // Capture starts right here, so a delayed restart left from before must find its number out of
    // date.
    ++m_generation;
    startScreenCapture();
}

void VideoSessionBase::socketDidDisconnect(AsyncSocket *sock, const SocketError &error)
{
    if (sock != videoSocket.get())
        return;
    logDisconnect(error);
    // Has to come before the socket pointer is dropped, because the capture thread and the video
    // queue read that pointer while capture runs.
    stopScreenCapture(true);
    ++m_generation;
    const bool asked = sock->userData() != 0;
    auto keep = videoSocket; // the socket lives until this callback returns
    videoSocket.reset();
    if (!asked && monitorblock)
        monitorblock(MIRROR_SOCKET_CONNECT_FAILED);
}

int VideoSessionBase::socketWriteQueueCount() const
{
    // Read from the capture thread too: the pointer only changes on the main
    // thread while capture is stopped, and queneCount() is thread-safe.
    const auto *s = videoSocket.get();
    return s ? s->queneCount() : 0;
}

void VideoSessionBase::initEncoder()
{
    finishEncoder();
    // A copy for the capture thread, which must not read m_fps; at least 1 because admitFrame()
    // divides by it.
    m_captureFps.store(std::max(1, m_fps));
    encoder = std::make_unique<VideoCompressionSession>(m_screenWidth, m_screenHeight, this, m_videoQueue);
    std::int64_t average;
    std::int64_t limitBytes;
    if (m_screenInputRoad) {
        // A rate requested by the receiver replaces only the average; the limit stays that of the
        // branch. Here 1048576 bytes in one second are 8388608 bits, a quarter above the default
        // average of 6710886.
        average = m_bitrate >= 1 ? m_bitrate : 6710886;
        limitBytes = 1048576;
    } else if (m_screenHeight < 1081) {
        average = m_bitrate >= 1 ? m_bitrate : 3355443;
        limitBytes = 1048576;
    } else {
        average = m_bitrate >= 1 ? m_bitrate : 6710886;
        limitBytes = 2097152;
    }
    // Pictures are encoded on the video queue itself: one hand-over fewer
    // for each (capture -> video queue -> socket).
    encoder->setEncodesOnDelegateQueue(true);
    // Failures of single settings are not reported, as the platform's are not.
    encoder->setRealTime(true);
    // Without reordering, pictures leave the encoder in the order they went in, so none waits for
    // a later one.
    encoder->setAllowFrameReordering(false);
    encoder->setMaxKeyFrameInterval(1440000); // in effect no periodic key frames
    encoder->setAverageBitRate(average);
    encoder->setDataRateLimits(limitBytes, 1.0);
    encoder->setMaxframeDelayCount(1, nullptr);
    encoder->setExpectedFrameRate(double(m_fps));
    std::string error;
    if (!encoder->prepareToEncodeFrames(&error))
        LogError("compression session not made: {}", error);
}

void VideoSessionBase::drainVideoQueue()
{
    // The queue is serial, so once this empty block has run, the blocks queued before it have run
    // too.
    m_videoQueue->sync([] {});
}

// Does nothing without an encoder, so initEncoder(), the stop path and the destructor can all call
// it. Pictures still inside are completed first, as invalidating ends the session.
void VideoSessionBase::finishEncoder()
{
    if (!encoder)
        return;
    encoder->completeFrames();
    encoder->invalidate();
    encoder.reset();
}

// Decides in order: is the frame wanted, is the connection keeping up, must it be a key frame, and
// can a repeat skip the encoder. The order matters, because a frame turned away early must not use
// up a due key frame by moving m_idrTime.
void VideoSessionBase::admitFrame(const CapturedFrame &frame, bool dropOnQueuedWrite, bool resend)
{
    if (!framesWanted())
        return;
    const int queued = socketWriteQueueCount();
    if (dropOnQueuedWrite && queued > 0) {
        if (const std::uint64_t drops = m_drops.add(nowMs()))
            SysLog("quenecount is {},drop frame ({} dropped in the last second)", queued, drops);
        return;
    }
    // Frames also stop here at a non-empty write queue when dropOnQueuedWrite is false, only
    // without being counted or logged.
    if (queued != 0 || m_pauseCast.load() || !encoder)
        return;
    const std::int64_t now = nowMs();
    const std::int64_t interval = m_idrInterval.load();
    // Three reasons force a key frame: none has been sent since capture started, a non-zero
    // request is stored (it holds until another value replaces it), or the interval in
    // milliseconds has passed. With interval 2000 and the last one at 10000, a frame at 11999 is
    // not forced and one at 12000 is. An interval of 0 switches the timed rule off.
    const bool force =
        firstFrame.load() || m_idrReq.load() != 0 || (interval >= 1 && now - m_idrTime.load() >= interval);
    if (force) {
        // Stays set until sendEncoded() has passed on a key frame, so frames admitted in between
        // are forced as well. It also carries the demand over to the frame that requestPicture()
        // asks for.
        firstFrame.store(true);
        m_idrTime.store(now);
    }
    if (m_screenInputRoad) {
        // A forced frame is logged as it comes; the others as a count.
        if (force)
            SysLog("before encodeSampleBuffer req_idr=1");
        else if (const std::uint64_t frames = m_plainEncodes.add(now))
            SysLog("before encodeSampleBuffer req_idr=0 ({} frames in the last second)", frames);
    } else if (force)
        SysLog("req  idr \n");
    if (resend && !force && repeatWithoutEncoder(frame))
        return;
    if (resend && !frame) {
        // A key frame is due (or no repeat can be made) and the pixels went
        // back to capture once the encoder had them: the same screen is
        // grabbed again and goes through as a new frame, forced as this one
        // would have been.
        requestPicture();
        return;
    }
    // In microseconds: 20 frames a second give 50000.
    const std::int64_t duration = 1000000 / m_captureFps.load();
    ++m_encoderCalls;
    if (resend) {
        // The same picture again (nothing to convert), presented now; it
        // keeps the capture time of its picture.
        encoder->encode(frame, nowUs(), duration, force);
        return;
    }
    encoder->encode(frame, frame.captureTimeUs, duration, force);
}

void VideoSessionBase::compressionSessionDidEncode(const EncodedSample &sample)
{
    // Runs on the video queue, where a sample can still arrive after the connection is lost; it is
    // dropped.
    if (!videoSocket || !videoSocket->isConnected())
        return;
    deliverEncoded(sample);
}

void VideoSessionBase::sendEncoded(const EncodedSample &sample)
{
    // Every key frame is preceded by the codec configuration. A key frame
    // forced while an older picture was still in the encoder comes after that
    // picture's output, so the flag alone cannot say which output it is.
    if (sample.keyFrame) {
        const H264Packet config = H264Packet::packetizeSPS_PPS(sample);
        sendBytes(MirrorPacketHeader::kTypeCodecConfiguration, config.data);
        notePacket(MirrorPacketHeader::kTypeCodecConfiguration, std::size_t(config.data.size()), sample.captureTimeUs,
                   true);
        // Ends the forcing begun in admitFrame(), and only now that a key frame has really come
        // out of the encoder.
        firstFrame.store(false);
    }
    const H264Packet frame = H264Packet::initWithCMSampleBuffer(sample);
    // Asked for each frame, so a switch takes effect with the next one. The packet type changes
    // along with the payload, and the size reported is that of the transformed bytes.
    if (VemoraGlobal::getIsSafeMode()) {
        const QByteArray payload = m_safeMode.apply(frame.data);
        sendBytes(MirrorPacketHeader::kTypeSafeModeFrame, payload);
        notePacket(MirrorPacketHeader::kTypeSafeModeFrame, std::size_t(payload.size()), sample.captureTimeUs,
                   sample.keyFrame);
    } else {
        sendBytes(MirrorPacketHeader::kTypeFrame, frame.data);
        notePacket(MirrorPacketHeader::kTypeFrame, std::size_t(frame.data.size()), sample.captureTimeUs,
                   sample.keyFrame);
    }
}

void VideoSessionBase::sendBytes(std::uint16_t type, const QByteArray &payload)
{
    if (!videoSocket)
        return;
    // The size covers the payload without the header, and the time is that of sending, not of
    // capture.
    const auto header = MirrorPacketHeader::make(type, std::uint32_t(payload.size()), std::uint64_t(nowMs()));
    const auto bytes = header.toBytes();
    QByteArray packet;
    packet.reserve(qsizetype(bytes.size()) + payload.size());
    packet.append(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    packet.append(payload);
    // One buffer and one write keep header and payload together and count as a single entry in the
    // write queue that admission looks at.
    videoSocket->writeData(packet, -1, nextWriteTag());
}

void VideoSessionBase::notePacket(std::uint16_t type, std::size_t bytes, std::int64_t captureTimeUs, bool keyFrame)
{
    if (m_packetObserver)
        m_packetObserver({type, bytes, captureTimeUs, nowUs(), keyFrame});
}

// The two key-frame settings are taken on their own and need no restart. Width, height and frame
// rate must all be present for the rest to be looked at.
void VideoSessionBase::changeEncoderAttributeRelated(const QVariantMap &info)
{
    bool ok = false;
    if (info.contains("encoder_req_idr")) {
        const qlonglong v = info.value("encoder_req_idr").toString().toLongLong(&ok);
        if (ok)
            m_idrReq.store(v);
    }
    if (info.contains("encoder_i_interval")) {
        const qlonglong v = info.value("encoder_i_interval").toString().toLongLong(&ok);
        if (ok && v >= 0)
            m_idrInterval.store(v);
    }
    if (!info.contains("encoder_width") || !info.contains("encoder_height") || !info.contains("encoder_fps"))
        return;
    bool okW = false, okH = false, okF = false;
    const long long W = info.value("encoder_width").toString().toLongLong(&okW);
    const long long H = info.value("encoder_height").toString().toLongLong(&okH);
    const long long F = info.value("encoder_fps").toString().toLongLong(&okF);
    long long B = info.value("encoder_bitrate").toString().toLongLong(&ok);
    // A missing or unreadable bit rate becomes 0, which makes initEncoder() fall back to its
    // default average.
    if (!ok)
        B = 0;
    const auto [sw, sh] = sourceSize();
    if (sw <= 0 || sh <= 0)
        return;

    // Values out of range are ignored one by one: a size below 16 pixels or
    // beyond the source, a frame rate above 60 (a non-positive one has
    // become 20 already), a negative bit rate.
    int newW = m_screenWidth, newH = m_screenHeight;
    // Long side is compared with long side and short with short, so a 1280 x 720 request is
    // accepted for a 1080 x 1920 source. The check also keeps W and H small enough for the casts
    // to int below.
    const bool sizeValid =
        okW && okH && W >= 16 && H >= 16 && std::max(W, H) <= std::max(sw, sh) && std::min(W, H) <= std::min(sw, sh);
    if (sizeValid) {
        auto [fw, fh] = fitToRequest(sw, sh, int(W), int(H));
        // Makes both sides even by rounding up: 853 becomes 854, while 854 stays.
        newW = (fw + 1) & ~1;
        newH = (fh + 1) & ~1;
    } else {
        LogInfo("encoder change: requested size {}x{} ignored (source {}x{})", W, H, sw, sh);
    }
    int newF = m_fps;
    if (okF && F >= 1 && F <= 60)
        newF = int(F);
    else
        LogInfo("encoder change: frame rate {} ignored", F);
    int newB = m_bitrate;
    if (B >= 0 && B <= INT32_MAX)
        newB = int(B);

    // A repeated request with the same outcome must not interrupt the running capture.
    if (newW == m_screenWidth && newH == m_screenHeight && newF == m_fps && newB == m_bitrate)
        return;
    m_bitrate = newB;
    m_screenWidth = newW;
    m_screenHeight = newH;
    m_fps = newF;
    logEncoderChange();
    if (m_stopped || !m_capturing)
        return; // the new values apply when capture starts
    // False keeps the extended display in place, since capture resumes on it shortly.
    stopScreenCapture(false);
    ++m_restarts;
    const std::uint64_t generation = ++m_generation;
    if (!m_restartTimer)
        m_restartTimer = m_timers("captureRestartTimer");
    // Another change within these 50 ms finds m_capturing false once the derived class has cleared
    // it on stopping. It then only stores its values, and this pending restart picks them up.
    m_restartTimer->startOneShot(0.05, [this, generation] {
        // The session may have been stopped meanwhile.
        if (generation != m_generation || m_stopped)
            return;
        startScreenCapture();
    });
}
