#pragma once
// The control engine of the older room-camera protocol (control type 2): one
// TCP connection to the receiver's port 8600 on a worker thread of its own,
// short plain-text commands each followed by one read of the answer, and an
// availability check every 1.5 s. A present camera counts as allowed.
//
// Every connect, write and read is bounded (3 s by default) and a stop wakes
// the worker at once. A connection found closed (a read of 0 bytes or a
// socket error) is made again, and running camera and microphone starts are
// sent again on it: at once, or, when the connection before did not stay
// up, after the wait RestartBackoff gives (1 s doubling to 30 s).
//
// Thread rule: the worker does all network work and calls the callback on
// its own thread; the request setters, the getters, start and stop may be
// called from any thread.

#include "BYOM/Control/ByomSocket.h"
#include "BYOM/Control/ByomState.h"
#include "BYOM/Control/RestartBackoff.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

class ByomMonitor {
public:
    struct Options {
        int timeoutMs = 3000;
        int pauseMs = 100;
        int pollMs = 1500; // availability check interval
        byom::Clock clock; // monotonic milliseconds; steady clock when empty
    };

    static constexpr const char *kAvailabilityCheck = "CameraAvailabilityCheck";
    static constexpr const char *kCameraStart = "CameraStart\n1280x720";
    static constexpr const char *kCameraStop = "CameraStop\r\n";
    static constexpr const char *kMicrophoneStart = "MicrophoneStart";
    static constexpr const char *kMicrophoneStop = "MicrophoneStop";
    static constexpr std::size_t kReplyBytes = 1024;

    // The text of one answer: the first kReplyBytes bytes received, up to the first zero byte.
    static std::string replyText(const char *bytes, std::size_t size);
    // What an availability answer says: a '1' anywhere means present; otherwise a '0' means
    // absent; otherwise it says nothing.
    enum class Availability { Present, Absent, Unknown };
    static Availability readAvailability(std::string_view reply);

    ByomMonitor(std::string host, std::int32_t port, ByomStateCallback callback, void *context);
    ByomMonitor(std::string host, std::int32_t port, ByomStateCallback callback, void *context, Options options);
    ~ByomMonitor();
    ByomMonitor(const ByomMonitor &) = delete;
    ByomMonitor &operator=(const ByomMonitor &) = delete;

    void start();
    void stop();
    void setCameraRequest(bool pending, bool wanted);
    void setMicrophoneRequest(bool pending, bool wanted);
    bool isCameraRunning() const { return m_cameraRunning.load(); }
    bool isMicrophoneRunning() const { return m_micRunning.load(); }

private:
    void run();
    bool connectToHost();
    // Connects, retrying 100 ms apart; false when the attempts of the
    // object's life are used up (reported) or a stop came.
    bool connectWithRetries();
    std::string exchange(const char *command);
    std::int64_t now() const;
    void report();

    const std::string m_host;
    const std::int32_t m_port;
    const ByomStateCallback m_callback;
    void *const m_context;
    const Options m_options;

    std::atomic<bool> m_cameraChangePending{false}, m_cameraWanted{false};
    std::atomic<bool> m_micChangePending{false}, m_micWanted{false};
    std::atomic<bool> m_firstCheckPending{true};
    std::atomic<bool> m_cameraAvailable{false};
    std::atomic<bool> m_cameraRunning{false}, m_micRunning{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{true};

    std::thread m_worker;
    byom::WakeEvent m_wake;
    // Worker only (and stop, after the join).
    std::int32_t m_connectFailures = 0;
    byom::RestartBackoff m_backoff; // the pause before a reconnect
    Posix::FdGuard m_fd;
    ByomState m_state{2, -1, -1, -1};
};
