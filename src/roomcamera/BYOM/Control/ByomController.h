#pragma once
// Owns the room-camera control engine of the open session and chooses
// between the two: a session always starts on TCP 8700 (ByomThread); when
// that connection cannot be made, it falls back to TCP 8600 (ByomMonitor)
// for the rest of its life, and the first report of the TCP 8600 engine
// releases the TCP 8700 engine.
//
// Engine switches (start, fall-back, release, end) run in order on one
// serial executor thread of the controller, so no caller ever joins an
// engine thread while holding a lock that engine's callback needs, and no
// switch of an ended session can outlive it: each session has a generation,
// every engine's reports carry it, and switches and reports of an older
// generation are dropped.
//
// A restart (init again for the address of the session in progress, as the
// connected view does when the camera goes away) backs off: the engines of
// the session are stopped at once, and the new TCP 8700 engine starts after
// the wait RestartBackoff gives, so a receiver that keeps flipping its
// camera's availability cannot drive a storm of connections.
//
// Thread rule: init/unInit, the commands and the getters from any thread
// (normally the main thread); reports reach the delegate on the engine's
// thread.

#include "BYOM/Control/ByomState.h"
#include "BYOM/Control/NewControl/ByomThread.h"
#include "BYOM/Control/OldControl/ByomMonitor.h"
#include "BYOM/Control/RestartBackoff.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ByomControllerOperator {
public:
    virtual ~ByomControllerOperator() = default;
    // On the reporting engine's thread: controlType and connected are 0.
    virtual void byomStateChangedAction(ByomState state, std::uint64_t generation) = 0;
};

class ByomController {
public:
    struct Options {
        std::uint16_t oldControlPort = 8600;
        ByomThread::Options newControl;
        ByomMonitor::Options oldControl;
        // The clock of the restart waits, monotonic milliseconds; the steady
        // clock when empty. A clock of the caller's (tests) is read again every
        // 20 ms of real time while a restart waits, as nothing tells when it moves.
        byom::Clock clock;
    };

    static ByomController *getInstance();
    ByomController();
    ~ByomController();
    ByomController(const ByomController &) = delete;
    ByomController &operator=(const ByomController &) = delete;

    void setDelegate(ByomControllerOperator *delegate);

    // Starts the TCP 8700 engine of a new session for the address (the
    // engines of an earlier session are stopped first); its generation. For
    // the address of the session in progress this is a restart, which backs
    // off.
    std::uint64_t init(const std::string &ip);
    std::uint64_t init(const std::string &ip, Options options);
    // Ends the session: both engines stopped (after a camera and microphone
    // stop), no engine in use.
    void unInit();
    bool isCurrentGeneration(std::uint64_t generation) const;

    void startCamera(std::int32_t width, std::int32_t height, std::int32_t fps);
    void stopCamera();
    void startMicphone(std::int32_t sampleRate, std::int32_t channels);
    void stopMicphone();
    void quitByom();
    bool getIsCameraRunning();
    bool getIsMicPhoneRuning();
    // 1 the TCP 8700 engine, 2 the TCP 8600 engine, -1 none.
    std::int64_t getControlType() const;

    // Waits until every switch queued so far has run (tests, shutdown).
    void waitIdle();

private:
    struct EngineContext {
        ByomController *controller;
        std::uint64_t generation;
    };
    static void byomStateChangedCallback(ByomState state, void *context);
    void post(std::function<void()> task);
    void executorLoop();
    // Executor tasks.
    void startNewControl(std::uint64_t generation, std::int64_t due, byom::Clock clock);
    // Waits until `due` on the clock; false when the generation ended meanwhile.
    bool waitUntil(std::uint64_t generation, std::int64_t due, const byom::Clock &clock);
    std::int64_t now() const; // under m_lock
    void startOldControl(std::uint64_t generation);
    void releaseNewCon(std::uint64_t generation);
    void stopEngines();

    mutable std::mutex m_lock;
    // Guarded by m_lock.
    ByomControllerOperator *m_delegate = nullptr;
    std::uint64_t m_generation = 0;
    std::string m_ip;
    Options m_options;
    std::unique_ptr<ByomThread> m_byomThread;
    std::unique_ptr<EngineContext> m_byomThreadContext;
    std::unique_ptr<ByomMonitor> m_byomMonitor;
    std::unique_ptr<EngineContext> m_byomMonitorContext;
    std::int64_t m_currentControlType = -1;
    bool m_sessionLive = false;  // between init and unInit
    bool m_startWaiting = false; // the session's engine waits for its restart time
    std::int64_t m_startDue = 0;
    byom::RestartBackoff m_backoff;

    // The serial executor.
    std::mutex m_taskLock;
    std::condition_variable m_taskReady;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
    std::thread m_executor;
};
