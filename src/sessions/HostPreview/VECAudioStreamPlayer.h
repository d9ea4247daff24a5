#pragma once
// The preview-audio player: linear PCM blocks of the receiver's preview sound
// played on the default output through the platform's playback stream
// (Platform/PulsePlaybackStream).
//
// play() only queues the block; a worker thread of the player
// ("ve.previewSound") writes the queue to the stream (blocking on the sound
// server's pace). Blocks longer
// than one buffer (20480 bytes) are cut into buffers; the backlog is capped
// (the oldest buffers dropped and counted), so a stalled sound server cannot
// make the queue grow. stop() joins the worker before the stream is freed.
//
// Thread rule: play() and stop() from any thread (the receiver's audio
// thread); the stream is touched by the worker only.

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class VECAudioStreamPlayer {
public:
    static constexpr int kBufferBytes = 20480;
    // Half a second of sound at 44.1 kHz, two 16-bit channels.
    static constexpr std::size_t kMaxBacklogBytes = 88200;

    VECAudioStreamPlayer(double sampleRate, unsigned formatID, unsigned formatFlags, unsigned channelsPerFrame,
                         unsigned bitsPerChannel, unsigned framesPerPacket);
    ~VECAudioStreamPlayer();
    VECAudioStreamPlayer(const VECAudioStreamPlayer &) = delete;
    VECAudioStreamPlayer &operator=(const VECAudioStreamPlayer &) = delete;

    void play(const QByteArray &pcm);
    // Stops at once (what waits is dropped); a stopped player plays no more.
    void stop();

    bool isStopped() const;
    std::uint64_t droppedBuffers() const;
    std::uint64_t playedBuffers() const;

private:
    void run();

    struct Description {
        int sampleRate = 44100;
        unsigned formatID = 0;
        unsigned formatFlags = 0;
        int channels = 2;
        int bits = 16;
        unsigned framesPerPacket = 1;
    } m_desc;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_cachDataArray; // buffers waiting for the stream, oldest first
    std::size_t m_backlogBytes = 0;
    bool m_stopped = false;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_played = 0;
    std::thread m_worker;
};
