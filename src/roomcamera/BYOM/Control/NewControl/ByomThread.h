#pragma once
// The control engine of the newer room-camera protocol (control type 1): one
// TCP connection to the receiver's port 8700 on a worker thread of its own.
// RTSP-style SETUP requests carry a command code and a JSON body; an OPTIONS
// heartbeat goes out every second; replies say whether the room camera may
// be used and whether it is present. Application commands are queued and go
// out, oldest first, once the receiver has allowed the camera.
//
// Thread rule: the worker does all network work and calls the state callback
// on its own thread. start/stop and the command operations may be called
// from any thread; a command never waits for an exchange in progress (the
// queue lock is not held across the network), and stop wakes the worker at
// once, so it returns within one short step.
//
// A lost connection is made again after 100 ms, or, when the connection
// before did not stay up, after the wait RestartBackoff gives (1 s doubling
// to 30 s).

#include "BYOM/Control/ByomSocket.h"
#include "BYOM/Control/ByomState.h"
#include "BYOM/Control/NewControl/ByomReply.h"
#include "BYOM/Control/RestartBackoff.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class ByomThread {
public:
    struct Options {
        std::uint16_t port = 8700;
        int timeoutMs = 3000;   // connect, write and reply waits
        int heartbeatMs = 1000; // heartbeat interval
        int pauseMs = 100;      // idle step and reconnect pause
        byom::Clock clock;      // monotonic milliseconds; steady clock when empty
    };

    ByomThread(std::string ip, ByomStateCallback callback, void *context);
    ByomThread(std::string ip, ByomStateCallback callback, void *context, Options options);
    ~ByomThread();
    ByomThread(const ByomThread &) = delete;
    ByomThread &operator=(const ByomThread &) = delete;

    void start();
    void stop();

    void startCamera(std::int32_t width, std::int32_t height, std::int32_t fps);
    void stopCamera();
    void quitByom();
    void startMicphone(std::int32_t sampleRate, std::int32_t channels);
    void stopMicphone();

    bool isRunning() const { return m_running.load(); }
    bool getIsCameraRunning() const { return m_cameraRunning.load(); }
    bool getIsMicPhoneRuning() const { return m_micRunning.load(); }

private:
    enum class Reply { Answered, NoReply, Closed, Failed };
    struct Entry {
        std::int32_t code;
        std::uint64_t id;
    };

    void ThreadFunc();
    void enqueue(std::int32_t code);
    bool queueHoldsStart();
    std::size_t queueSize();
    int ByomSetupCommand(std::int32_t code);
    int ByomHeartBeat();
    int heartBeatTick();
    bool ByomRequestPermission();
    int sendQueuedCommand();
    void requeueRunningStreams();
    Reply exchange(const std::string &request, std::string *reply);
    Reply readReply(std::string *reply);
    void ByomParseResult(const std::string &reply);
    std::int64_t now() const;

    const std::string m_ip;
    const ByomStateCallback m_callback;
    void *const m_context;
    const Options m_options;

    std::mutex m_queueLock;
    std::deque<Entry> m_commandQueue; // guarded by m_queueLock
    std::uint64_t m_nextEntryId = 0;  // guarded by m_queueLock

    std::thread m_worker;
    byom::WakeEvent m_wake;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cameraRunning{false};
    std::atomic<bool> m_micRunning{false};
    // Written by the command callers before the enqueue, read by the worker.
    std::atomic<std::int32_t> m_width{0}, m_height{0}, m_fps{0}, m_sampleRate{0}, m_channels{0};

    // Worker only.
    Posix::FdGuard m_fd;
    byom::RestartBackoff m_backoff; // the pause before a reconnect
    std::int32_t m_cseq = 0;
    std::int64_t m_lastHeartbeatMs = 0;
    std::uint64_t m_missedHeartbeats = 0;
    bool m_requestSent = false;
    std::int32_t m_allowed = -1;
    std::int32_t m_available = 0;
    ByomState m_state{1, -1, -1, -1};
    std::string m_pending; // bytes read beyond the last whole reply
    // The receiver closed the connection or broke its framing: a read of 0
    // bytes, or a reply over the limit; the worker connects again.
    bool m_connectionLost = false;
};
