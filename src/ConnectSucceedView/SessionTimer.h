#pragma once
// Timers of one connection. The connected view and its channels make every
// timer through a factory, so the heartbeats, the 11 s request time-outs and
// the 3 s guards run on QTimer in the application and on a hand-driven clock
// in tests.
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
