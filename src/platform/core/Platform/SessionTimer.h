#pragma once
// Timers of the protocol modules (connect road, connected session, RTSP
// client, video sessions). Every timer of these modules is made through a
// factory, so the heartbeats, time-outs and guards run on QTimer in the
// application and on hand-driven time in tests.
//
// Thread rule: made, started, stopped and fired on the main thread.

#include <functional>
#include <memory>
#include <string>

class SessionTimer {
public:
    virtual ~SessionTimer() = default;
    // Any running schedule is replaced. Intervals in seconds.
    virtual void startRepeating(double seconds, std::function<void()> fire) = 0;
    virtual void startOneShot(double seconds, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

using SessionTimerPtr = std::unique_ptr<SessionTimer>;
// The name says which timer it is ("masterConTimer", "interactionTipWindowTimer"...).
using SessionTimerFactory = std::function<SessionTimerPtr(const std::string &name)>;

// Timers on the main thread's event loop (QTimer, precise).
SessionTimerFactory mainThreadTimerFactory();

// The factory given, or the main thread's when none was given.
inline SessionTimerFactory timerFactoryOrDefault(const SessionTimerFactory &factory)
{
    return factory ? factory : mainThreadTimerFactory();
}
