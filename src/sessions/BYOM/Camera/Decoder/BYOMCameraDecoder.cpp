/*
 * Takes camera packets on the stream thread, cuts them into NAL units through m_buffer, decodes
 * them and passes pictures to the main thread. Parameter sets are only stored; the next picture
 * unit configures the decoder with them through initializeDecoder. putPicture and handOver share a
 * one-picture slot under m_slotLock, so a slow main thread loses old pictures instead of building
 * a queue. The feed and the optional file sink are touched on the main thread, and setupCamPack
 * has to run before the file sink can receive anything.
 */
#include "BYOM/Camera/Decoder/BYOMCameraDecoder.h"
#include "Platform/ThreadName.h"

#include "Platform/Dispatch.h"
#include "Platform/H264DecodeCore.h"
#include "Platform/Log.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Platform/Y4mFileWriter.h"

#include <ctime>

using namespace Platform;

namespace {

// The process-wide number of the next picture handed over (from 1).
std::atomic<std::int64_t> g_frameCounter{1};

std::uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The planes point into the picture's own memory, so the picture must stay alive as long as they
// are used.
YuvPlanes planesOf(const DecodedPicture &picture)
{
    YuvPlanes p;
    p.width = picture.width();
    p.height = picture.height();
    for (int i = 0; i < 3; ++i) {
        p.data[i] = picture.plane(i);
        p.stride[i] = picture.stride(i);
    }
    return p;
}

} // namespace

BYOMCameraDecoder::BYOMCameraDecoder() : BYOMCameraDecoder(Options{}) {}

BYOMCameraDecoder::BYOMCameraDecoder(Options options) : m_core(std::make_unique<H264DecodeCore>())
{
    m_buffer.setDelegate(this);
    // Exactly one of m_camExModel and m_server is made here. The other methods choose their road
    // by testing which pointer is set.
    if (SystemInfo::osAtLeast(13)) {
        m_camExModel = options.deviceOps
                           ? std::make_unique<VECamExModel>(options.deviceOps, options.sysfsRoot, options.devRoot)
                           : std::make_unique<VECamExModel>();
    } else {
        m_server = options.serviceSocketPath.isEmpty() ? std::make_unique<VEDALMachServer>()
                                                       : std::make_unique<VEDALMachServer>(options.serviceSocketPath);
    }
}

// A queued hand-over holds its own share of this flag, so it can still read it after the decoder
// is gone and then does nothing.
BYOMCameraDecoder::~BYOMCameraDecoder() { m_alive->store(false); }

bool BYOMCameraDecoder::setupCamPack()
{
    const QString sink = UserDefaults::standard().stringForKey("virtualCameraSink");
    // An existing sink is kept when setup is called again; teardownCamPack clears it, so a later
    // setup reads the setting anew.
    if (!sink.isEmpty() && !m_fileSink)
        m_fileSink = std::make_unique<Y4mFileWriter>(sink);
    if (m_camExModel) {
        if (!m_camExModel->isAlreadySetupModel())
            m_camExModel->setupCamExModel();
        // A file sink alone counts as a feed, even when the device could not be opened.
        return m_camExModel->isAlreadySetupModel() || m_fileSink != nullptr;
    }
    if (m_server && SystemInfo::osAtLeast(10, 12)) {
        // The service serves on a thread of its own for the rest of the run.
        VEDALMachServer *server = m_server.get();
        std::thread([server] {
            Platform::nameCurrentThread("com.vemora.VemoraPub.camService");
            server->run();
        }).detach();
    }
    // The local service needs nothing made; before it, no feed exists to fail.
    return true;
}

void BYOMCameraDecoder::teardownCamPack()
{
    if (m_camExModel) {
        if (m_camExModel->isAlreadySetupModel())
            m_camExModel->teardownCamExModel();
    } else if (m_server && SystemInfo::osAtLeast(10, 12)) {
        m_server->stop();
    }
    m_fileSink.reset();
}

// ---- Stream thread ----------------------------------------------------------------

void BYOMCameraDecoder::decodeFrameData(const std::uint8_t *data, std::uint32_t length, int firstFrameFlag,
                                        const QString &)
{
    if (!data || length == 0)
        return;
    const std::span<const std::uint8_t> packet(data, length);
    if (firstFrameFlag == 0) {
        LogInfo("<--here receiver a first frame len = {}-->", length);
        // New codec configuration stops decoding until initializeDecoder succeeds again, so frames
        // are not decoded with the old parameter sets in the meantime.
        m_sessionUsable = false;
    }
    if (firstFrameFlag == 0)
        m_buffer.pushFirstFrameData(packet);
    else
        m_buffer.pushNotFirstFrameData(packet);
}

void BYOMCameraDecoder::decoderBufferReceiveNaluPacketData(H264DecoderBuffer *, std::span<const std::uint8_t> data,
                                                           std::int32_t naluType)
{
    // Each unit starts with a 4-byte length, and the NAL header follows it. Anything shorter could
    // not be skipped past below.
    if (data.size() < 4)
        return;
    // Parameter sets are kept without their length; an SEI alone makes no picture.
    if (naluType == 7) {
        m_spsData.assign(data.begin() + 4, data.end());
        m_isReceiveSPS = true;
        return;
    }
    if (naluType == 8) {
        m_ppsData.assign(data.begin() + 4, data.end());
        m_isReceivePPS = true;
        return;
    }
    if (naluType == 6)
        return;
    // Runs before every picture unit but returns at once unless both parameter sets have arrived
    // since the last successful configuration.
    initializeDecoder();
    if (m_sessionUsable)
        decodeSample(data);
}

void BYOMCameraDecoder::initializeDecoder()
{
    if (!m_isReceiveSPS || !m_isReceivePPS)
        return;
    std::string error;
    if (!m_core->configure(m_spsData, m_ppsData, &error)) {
        // Both receive flags stay set on failure, so the next picture unit tries the configuration
        // again.
        m_sessionUsable = false;
        SysLog("here reset decoder session failed status={}", error);
        return;
    }
    m_sessionUsable = true;
    // Cleared together: a later reconfiguration waits for a fresh SPS and a fresh PPS.
    m_isReceiveSPS = m_isReceivePPS = false;
}

void BYOMCameraDecoder::decodeSample(std::span<const std::uint8_t> sample)
{
    std::string error;
    std::shared_ptr<const DecodedPicture> picture = m_core->decode(sample, &error);
    // No picture with an empty error text is not treated as a failure and passes silently. In the
    // log, the type is the low five bits of the byte after the length: 0x65 gives 5.
    if (!picture) {
        if (!error.empty())
            LogError("H264 Decoder: decoder failed:{} naluType:{}", error, sample.size() > 4 ? sample[4] & 0x1F : 0);
        return;
    }
    ++m_decoded;
    putPicture(std::move(picture));
}

void BYOMCameraDecoder::putPicture(std::shared_ptr<const DecodedPicture> picture)
{
    bool post;
    {
        std::lock_guard lock(m_slotLock);
        // Only a picture that finds the slot empty posts a task, since a full slot already has one
        // waiting. If three pictures arrive before the main thread runs, one task is posted,
        // m_replaced grows by 2 and the third picture is handed over.
        post = !m_slot;
        if (m_slot)
            ++m_replaced;
        m_slot = std::move(picture);
    }
    if (post) {
        auto alive = m_alive;
        dispatch_main([this, alive] {
            if (alive->load())
                handOver();
        });
    }
}

// ---- Main thread -------------------------------------------------------------------

void BYOMCameraDecoder::handOver()
{
    std::shared_ptr<const DecodedPicture> picture;
    {
        std::lock_guard lock(m_slotLock);
        // The move empties the slot, which lets the next putPicture post again. The lock ends
        // here, so a slow feed does not hold up the stream thread.
        picture = std::move(m_slot);
    }
    if (!picture) {
        LogInfo("pixel buffer to play is null~");
        return;
    }
    // The local shared pointer keeps the plane memory valid until both the feed and the file sink
    // are done.
    const YuvPlanes planes = planesOf(*picture);
    const std::int64_t n = g_frameCounter++;
    if (m_camExModel)
        m_camExModel->sendPicture(planes);
    else if (m_server)
        m_server->sendPixelBuffer(planes, monotonicNanoseconds(), 20, 20);
    if (m_fileSink)
        m_fileSink->writePicture(planes);
    ++m_handedOver;
    // Logs at pictures 1, 901, 1801 and so on. That number runs across the whole process, while
    // the two counts in the message belong to this decoder.
    if (n % 900 == 1)
        LogInfo("room camera: {} pictures handed over, {} replaced before the hand-over", m_handedOver.load(),
                m_replaced.load());
}
