#pragma once
// A monotonic clock for pacing, time-outs and time stamps of the protocol
// modules. The application uses the steady clock; tests give a clock they
// move by hand.
//
// Thread rule: now() may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>

namespace Platform {

class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;

    // Milliseconds and microseconds since the clock's epoch.
    std::int64_t nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }
    std::int64_t nowUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
    }
};

using MonotonicClockPtr = std::shared_ptr<const MonotonicClock>;

// std::chrono::steady_clock; one shared object.
MonotonicClockPtr steadyClock();

// The clock given, or the steady clock when none was given.
inline MonotonicClockPtr clockOrDefault(const MonotonicClockPtr &clock) { return clock ? clock : steadyClock(); }

} // namespace Platform
