#pragma once
// The cast of one connection: its RTSP client, the display kept awake, the
// sound output switched to the virtual audio device and given back, the
// automatic restarts, and the one way every cast ends (stop).
//
// States:
//   Idle       no cast (also after any stop)
//   Casting    start() made a client; status 0 of a restart comes back here
//   Restarting a connect time-out or heartbeat failure started attempt n of
//              kRecastLimit; the reconnecting window shows it
// Status 0 (connected) -> Casting; -1 while connected -> stop(ConnectionLost);
// -6/-8 -> a restart, or stop(GiveUp) after the last attempt.
//
// The connected view keeps the windows: it decides when a cast starts or
// stops and is told, through the hooks, when the cast changes what the main
// window or the reconnecting window shows. Nothing here includes a window.
//
// Thread rule: main thread only. The client reports its status codes there;
// those of a client that was replaced or stopped are dropped.

#include "Discovery/Device.h"
#include "Rtsp/CastOptions.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The part of a cast's RTSP client the controller drives (RTSPClient; a fake
// in tests).
class CastClient {
public:
    virtual ~CastClient() = default;
    virtual void setMonitorCallback(std::function<void(std::int32_t code)> callback) = 0;
    virtual void startMrror() = 0;
    virtual void stopMirror() = 0;
    virtual bool isBusy() const = 0;
    virtual void setMirrorPause(bool pause) = 0;
    virtual bool getPauseMark() const = 0;
    virtual void sendScreenChange() = 0;
};

class CastController {
public:
    // Automatic restarts of a cast whose connection timed out or whose
    // heartbeat failed.
    static constexpr int kRecastLimit = 5;

    enum class State { Idle, Casting, Restarting };

    enum class StopReason {
        User,           // the toggle, the panel's stop, sleep, the receiver's stop command
        ConnectionLost, // status -1 while the receiver connection is up
        Restart,        // an automatic restart: a new client follows at once
        GiveUp,         // the last restart failed, or the reconnecting window's cancel
        ConnectionEnd,  // the end of the connection to the receiver
        ViewGone,       // the connected view was dropped without its end
    };

    // What the cast asks of the connected view; every hook runs on the main
    // thread and may be left empty.
    struct Hooks {
        // The connected view becomes the main window's content.
        std::function<void()> showConnectedView;
        // The reconnecting window for this attempt (creatReconnectingWindow).
        std::function<void(long attempt)> showReconnecting;
        // The reconnecting window closes.
        std::function<void()> closeReconnecting;
        // The main window comes to the front; with onlyWhenHidden, only when
        // it is hidden or minimised.
        std::function<void(bool onlyWhenHidden)> frontWindow;
        // The main window is minimised.
        std::function<void()> minimizeWindow;
        // Start the cast again with the chosen receiver (startMirror).
        std::function<void()> startAgain;
    };

    // Makes the client of a start; the default makes an RTSPClient.
    using ClientFactory = std::function<std::unique_ptr<CastClient>(const DevicePtr &, const CastOptions &)>;
    static ClientFactory rtspClientFactory();

    CastController(CastOptions options, Hooks hooks, ClientFactory makeClient = rtspClientFactory());
    ~CastController();
    CastController(const CastController &) = delete;
    CastController &operator=(const CastController &) = delete;

    // The cast steps of a start: a new client (replacing any), the display
    // kept awake, the RTSP start, the output saved and switched, the casting
    // flag. The view does the window steps around it.
    void start(const DevicePtr &device);
    // Every stop road ends here. Always: the client stopped, the output given
    // back, the display let go, not casting. Then by reason:
    //   User, ConnectionLost: the restarts end, the pause is cleared, the
    //     connected view is shown (the client is kept, stopped);
    //   GiveUp: the same, and the client is dropped;
    //   Restart: the client is dropped; the count and the window stay;
    //   ConnectionEnd: the client is dropped and the restarts end;
    //   ViewGone: the client is dropped.
    void stop(StopReason reason);

    // Reaction to the client's status codes (CastStatus.h).
    void mirrorMonitorCallback(std::int32_t code);
    void recastPack();
    void recastOperator();
    void recastSuccessPack();
    void recastCancelPack();

    // Pauses a running unpaused cast (when the view reports it mirroring),
    // else resumes.
    void pauseResumeCast(bool mirroring);
    void changeAspectAtCasting();

    void keepScreenOn();
    void stopWakeTimer();
    // Output to the virtual audio device / back to the saved one.
    void mute_on();
    void mute_off();

    State state() const { return m_state; }
    bool isCast() const { return m_state != State::Idle; }
    bool isInviteCast() const { return m_isInviteCast; }
    void setIsInviteCast(bool v) { m_isInviteCast = v; }
    bool isCancelRecast() const { return m_isCancelRecast; }
    // A client exists and has not stopped.
    bool isBusy() const;
    CastClient *client() const { return m_client.get(); }
    bool isDisplayKeptAwake() const { return m_displayAwake->isHeld(); }
    // The output that was the default when the cast began ("" when none saved).
    QString defaultAudioName() const { return m_defaultAudioName; }

    // The process-wide count of automatic restarts of the running cast.
    static int recastCount();

private:
    // Stops and lets go of the client; released on the next turn of the main
    // loop, since this may run inside the client's own callback.
    void dropClient();
    void endRestarts();

    CastOptions m_options;
    // The display hold and the sound output: the options' backends, else the system's.
    Platform::SessionBackendsPtr m_backends;
    Hooks m_hooks;
    ClientFactory m_makeClient;
    State m_state = State::Idle;
    std::shared_ptr<CastClient> m_client;
    // Of the running client: status codes of an older one are ignored.
    std::uint64_t m_generation = 0;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
    std::unique_ptr<Platform::DisplayAwakeHold> m_displayAwake;
    QString m_defaultAudioName;
    bool m_isInviteCast = false;
    bool m_isCancelRecast = false;
};
