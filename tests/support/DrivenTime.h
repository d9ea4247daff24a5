#pragma once
// Hand-driven time for modules that take a timer factory and a monotonic
// clock: timers fire only when the test moves the clock (or fires one by
// name), so time-outs and heartbeats are tested without sleeping.
//
// Thread rule: timers are made, started and fired on the test's main thread;
// the clock may be read from any thread.

#include "Platform/MonotonicClock.h"
#include "Platform/SessionTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class DrivenTime {
public:
    DrivenTime();
    DrivenTime(const DrivenTime &) = delete;
    DrivenTime &operator=(const DrivenTime &) = delete;

    SessionTimerFactory factory();
    Platform::MonotonicClockPtr clock() const;

    // Moves the clock forward, firing every timer that falls due on the way,
    // in the order of their due times (a repeating timer as often as it is due).
    void advance(double seconds);
    // For modules whose work also goes through sockets and threads: moves
    // the clock by `step` and runs the event loop briefly, again and again,
    // until the predicate holds or `limit` seconds of driven time have passed.
    bool advanceUntil(const std::function<bool()> &predicate, double step, double limit = 10.0);
    // Fires the latest timer of that name now, without moving the clock;
    // false when it is not running.
    bool fire(const std::string &name);
    bool isActive(const std::string &name) const;
    // Seconds the latest timer of that name was started with; -1 when none.
    double interval(const std::string &name) const;
    // Seconds on the driven clock since it was made.
    double elapsed() const;

    struct State {
        bool active = false;
        bool repeating = false;
        double seconds = 0;
        std::int64_t dueNs = 0;
        std::uint64_t order = 0; // start order, for timers due at the same time
        std::function<void()> callback;
    };

private:
    class Clock;
    void fireState(const std::shared_ptr<State> &state);

    std::shared_ptr<Clock> m_clock;
    std::map<std::string, std::shared_ptr<State>> m_byName;
    std::vector<std::weak_ptr<State>> m_all;
    std::uint64_t m_starts = 0;
};

} // namespace testsupport
