/*
 * Cuts incoming PCM blocks into bounded buffers, queues them, and has one worker thread write them
 * to the sound output. The constructor stores the format and then starts the worker, which checks
 * that format, opens the stream and loops until stop() is called. One mutex guards the queue, its
 * byte count, the stopped flag and the counters, while the blocking write runs outside it so that
 * callers are not held up. Without a stream the loop still drains the queue.
 */
#include "HostPreview/VECAudioStreamPlayer.h"

#include "Platform/Log.h"
#include "Platform/PulsePlaybackStream.h"
#include "Platform/ThreadName.h"

using namespace Platform;

namespace {
constexpr unsigned kLinearPcm = 0x6c70636d; // 'lpcm'
constexpr unsigned kFlagIsSignedInteger = 4;
} // namespace

VECAudioStreamPlayer::VECAudioStreamPlayer(double sampleRate, unsigned formatID, unsigned formatFlags,
                                           unsigned channelsPerFrame, unsigned bitsPerChannel, unsigned framesPerPacket)
{
    m_desc.sampleRate = int(sampleRate);
    m_desc.formatID = formatID;
    m_desc.formatFlags = formatFlags;
    m_desc.channels = int(channelsPerFrame);
    m_desc.bits = int(bitsPerChannel);
    m_desc.framesPerPacket = framesPerPacket;
    // Started last, because run() reads m_desc without the lock and so needs it complete.
    m_worker = std::thread([this] { run(); });
}

VECAudioStreamPlayer::~VECAudioStreamPlayer()
{
    stop();
    SysLog("dataPlayer dealloc...");
}

void VECAudioStreamPlayer::play(const QByteArray &pcm)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    // The last piece takes the remainder: 50000 bytes become buffers of 20480, 20480 and 9040. An
    // empty block queues nothing.
    for (qsizetype off = 0; off < pcm.size(); off += kBufferBytes) {
        m_cachDataArray.push_back(pcm.mid(off, kBufferBytes));
        m_backlogBytes += std::size_t(m_cachDataArray.back().size());
    }
    // Five full buffers make 102400 bytes, over the cap of 88200, so the oldest goes and 81920
    // remain.
    while (m_backlogBytes > kMaxBacklogBytes && m_cachDataArray.size() > 1) {
        m_backlogBytes -= std::size_t(m_cachDataArray.front().size());
        m_cachDataArray.pop_front();
        // The count is tested before it is raised, so drops 1, 101, 201 and so on are logged.
        if (m_dropped++ % 100 == 0)
            LogWarn("preview sound: {} buffers dropped behind a slow output", m_dropped);
    }
    m_wake.notify_one();
}

void VECAudioStreamPlayer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_cachDataArray.clear();
        m_backlogBytes = 0;
    }
    m_wake.notify_one();
    // A thread cannot join itself, hence the id test. After an earlier join the thread is no
    // longer joinable, so the destructor can call stop() again.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

bool VECAudioStreamPlayer::isStopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

std::uint64_t VECAudioStreamPlayer::droppedBuffers() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::uint64_t VECAudioStreamPlayer::playedBuffers() const
{
    std::lock_guard lock(m_mutex);
    return m_played;
}

void VECAudioStreamPlayer::run()
{
    nameCurrentThread("com.vemora.VemoraPub.previewSound");
    const bool supported = m_desc.formatID == kLinearPcm && (m_desc.formatFlags & kFlagIsSignedInteger) &&
                           m_desc.bits == 16 && m_desc.channels >= 1 && m_desc.channels <= 8 &&
                           m_desc.sampleRate >= 8000 && m_desc.sampleRate <= 192000;
    std::unique_ptr<PulsePlaybackStream> stream;
    int error = 0;
    if (supported)
        stream = PulsePlaybackStream::open("Receiver preview sound", m_desc.sampleRate, m_desc.channels, &error);
    if (!stream)
        SysLog("start failed!=={} {}", error,
               supported ? PulsePlaybackStream::errorText(error) : std::string("unsupported format"));
    for (;;) {
        QByteArray buffer;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopped || !m_cachDataArray.empty(); });
            if (m_stopped)
                break;
            buffer = std::move(m_cachDataArray.front());
            m_cachDataArray.pop_front();
            m_backlogBytes -= std::size_t(buffer.size());
        }
        if (!stream)
            continue; // no output: the buffer is dropped
        // Whole frames only.
        const int frame = 2 * m_desc.channels;
        // A stream exists only for a supported format, so the divisor is at least 2. With two
        // channels a frame is 4 bytes, and 4099 bytes are written as 4096.
        const auto size = std::size_t(buffer.size() - buffer.size() % frame);
        if (size == 0)
            continue;
        if (!stream->write(buffer.constData(), size, &error)) {
            SysLog("en queue buffer failed! == {}", error);
            continue;
        }
        std::lock_guard lock(m_mutex);
        ++m_played;
    }
}
