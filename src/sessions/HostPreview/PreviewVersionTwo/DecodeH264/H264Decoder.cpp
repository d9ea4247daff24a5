/*
 * Turns the chosen receiver's stream packets into pictures for the preview window.
 * decodeFrameData() pushes a packet into the splitter, which calls
 * decoderBufferReceiveNaluPacketData() back within the same call and lock; that stores parameter
 * sets or decodes. Frames are dropped until an SPS and a PPS have both come and configured the
 * core. Finished pictures cross to the main thread through m_slot, while the first-frame watchdog
 * shares only m_isReceiveFirstFrame with this path.
 */
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"

#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"

using namespace Platform;

namespace {

// The session receiver's address, empty without a chosen receiver.
QString sessionReceiver()
{
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    return device ? device->mHostIp() : QString();
}

bool fromSessionReceiver(const QString &peer)
{
    // The empty test keeps an empty peer from matching when no receiver is chosen.
    const QString host = sessionReceiver();
    return !host.isEmpty() && host == peer;
}

} // namespace

H264Decoder::H264Decoder() { m_decoderBuffer.setDelegate(this); }

H264Decoder::~H264Decoder()
{
    // The destructor and the queued blocks both run on the main thread, so no block can be halfway
    // through when the flag changes.
    m_alive->store(false);
    stopDetectFirstFrameTimer();
}

void H264Decoder::setDelegate(std::weak_ptr<H264DecoderDelegate> delegate) { m_delegate = std::move(delegate); }

void H264Decoder::setTimerFactory(SessionTimerFactory factory) { m_timers = std::move(factory); }

bool H264Decoder::isSessionUsable() const { return m_deocderSessionInitialize.load(); }

void H264Decoder::decodeFrameData(const std::uint8_t *data, std::uint32_t dataLen, std::int32_t firstFrameFlag,
                                  const QString &ipAddr)
{
    if (!data || !fromSessionReceiver(ipAddr))
        return;
    const std::span<const std::uint8_t> packet(data, dataLen);
    std::lock_guard lock(m_sessionMutex);
    if (firstFrameFlag == 0) {
        m_isReceiveFirstFrame = true;
        // The next five decoded pictures are not shown and the sixth is; units that yield no
        // picture do not count.
        m_discardCount = kDiscardAfterCodecPacket;
        LogInfo("<--here receiver a first frame len = {}-->", dataLen);
        // Cleared before the push, so nothing is decoded with the old session until the core has
        // been configured again.
        m_deocderSessionInitialize = false;
        m_decoderBuffer.pushFirstFrameData(packet);
    } else {
        m_decoderBuffer.pushNotFirstFrameData(packet);
    }
}

// Stream thread, under m_sessionMutex (called from inside the push).
void H264Decoder::decoderBufferReceiveNaluPacketData(H264DecoderBuffer *, std::span<const std::uint8_t> data,
                                                     std::int32_t naluType)
{
    // The splitter puts a 4-byte length before each unit. Parameter sets are stored without it,
    // while other units go to the core with it.
    if (data.size() < 4)
        return;
    if (naluType == 8) {
        m_ppsData.assign(data.begin() + 4, data.end());
        m_isReceivePPS = true;
        return;
    }
    if (naluType == 7) {
        m_spsData.assign(data.begin() + 4, data.end());
        m_isReceiveSPS = true;
        return;
    }
    // Called for each unit that is not a parameter set, but it does work only while both sets are
    // pending. The session is therefore built by the first such unit after them.
    initializeDecoder();
    if (!m_deocderSessionInitialize)
        return;
    std::string error;
    auto picture = m_core.decode(data, &error);
    if (!picture) {
        // Logs failures 1, 101, 201 and so on. A unit that gives neither a picture nor an error is
        // not counted.
        if (!error.empty() && m_decodeFailures++ % 100 == 0)
            SysLog("H264 Decoder: decoder failed:{} naluType:{}", error, naluType);
        return;
    }
    ++m_decoded;
    if (m_discardCount < 1)
        dispatchPixelBuffer(std::move(picture));
    else
        --m_discardCount;
}

// The caller must hold m_sessionMutex, since destroy() resets the same core from the main thread.
// A new SPS alone changes nothing until a PPS has arrived as well.
void H264Decoder::initializeDecoder()
{
    if (!m_isReceiveSPS || !m_isReceivePPS)
        return;
    m_core.reset();
    std::string error;
    if (!m_core.configure(m_spsData, m_ppsData, &error)) {
        // The sets stay pending, so the next unit tries again: the log is bounded.
        m_deocderSessionInitialize = false;
        if (m_setupFailures++ % 100 == 0)
            SysLog("here reset decoder session failed status={} ({})", -1, error);
        return;
    }
    m_deocderSessionInitialize = true;
    // Marks the sets as used, so the following units keep this session instead of rebuilding it
    // each time.
    m_isReceiveSPS = false;
    m_isReceivePPS = false;
}

void H264Decoder::dispatchPixelBuffer(std::shared_ptr<const DecodedPicture> picture)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_slotMutex);
        // A filled slot means a block is already queued. If pictures 1, 2 and 3 arrive before the
        // main thread runs, only picture 1 queues a block, and that block delivers picture 3.
        wasEmpty = !m_slot;
        m_slot = std::move(picture);
    }
    // One block in flight at a time: a newer picture replaces the waiting one.
    if (wasEmpty) {
        auto alive = m_alive;
        dispatch_main([this, alive] {
            if (alive->load())
                deliverLatest();
        });
    }
}

void H264Decoder::deliverLatest()
{
    std::shared_ptr<const DecodedPicture> picture;
    {
        std::lock_guard lock(m_slotMutex);
        // Emptying the slot under the lock lets the next picture queue a new block. The delegate
        // is called after the lock is released, so slow drawing does not hold up the decoding
        // thread.
        picture = std::move(m_slot);
        m_slot.reset();
    }
    if (!picture) {
        LogInfo("pixel buffer to play is null~");
        return;
    }
    if (auto delegate = m_delegate.lock())
        delegate->h264Decoder(picture);
}

void H264Decoder::exitPreviewForAbnormalBySelf(const QString &peer)
{
    // The sender is compared on the calling thread, before queueing; the block itself checks only
    // that the decoder and the window still exist.
    if (!fromSessionReceiver(peer))
        return;
    auto alive = m_alive;
    dispatch_main([this, alive] {
        if (!alive->load())
            return;
        if (auto delegate = m_delegate.lock()) {
            LogInfo("here receive host preview abnormal stop!");
            delegate->exitPreview();
        }
    });
}

void H264Decoder::destroy()
{
    // Waits for a packet being decoded. Afterwards units are dropped until both parameter sets are
    // pending again.
    std::lock_guard lock(m_sessionMutex);
    m_deocderSessionInitialize = false;
    m_core.reset();
}

// ---- First-frame watchdog (main thread) ---------------------------------------------

void H264Decoder::startDetectFirstFrame()
{
    // Cleared first, so a codec packet from before this start does not satisfy the watchdog.
    m_isReceiveFirstFrame = false;
    m_detectFirstFrameCount = 0;
    stopDetectFirstFrameTimer();
    m_detectFirstFrameTimer = (m_timers ? m_timers : mainThreadTimerFactory())("detectFirstFrameTimer");
    // With the 4-second interval and no packet, the delegate gets 1 after 4 s, 2 after 8 s and -1
    // after 12 s; in safe mode these come at 6, 12 and 18 s.
    m_detectFirstFrameTimer->startRepeating(VemoraGlobal::getIsSafeMode() ? 6.0 : 4.0,
                                            [this] { detectFirstFrameFunc(); });
}

void H264Decoder::detectFirstFrameFunc()
{
    // The flag is looked at only on a tick: a packet at 5 s is reported as 0 at 8 s.
    if (m_isReceiveFirstFrame) {
        stopDetectFirstFrameTimer();
        report(0);
        return;
    }
    ++m_detectFirstFrameCount;
    if (m_detectFirstFrameCount < 3) {
        report(m_detectFirstFrameCount);
        return;
    }
    // The third tick without a packet ends the watch, so -1 is reported once per start.
    stopDetectFirstFrameTimer();
    report(-1);
}

void H264Decoder::report(std::int64_t result)
{
    // The locked pointer keeps the window alive during the call; if it is already gone, the result
    // is dropped.
    if (auto delegate = m_delegate.lock())
        delegate->detectFirstFrameResult(result);
}

void H264Decoder::stopDetectFirstFrame()
{
    m_isReceiveFirstFrame = false;
    m_detectFirstFrameCount = 0;
    stopDetectFirstFrameTimer();
}

void H264Decoder::stopDetectFirstFrameTimer()
{
    // Null until the first startDetectFirstFrame(), and the destructor comes through here as well.
    if (m_detectFirstFrameTimer)
        m_detectFirstFrameTimer->stop();
    // Not released here: this may run inside the timer's own callback.
}
