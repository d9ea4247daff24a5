/*
 * Wraps std::chrono::steady_clock in one object, made on the first steadyClock() call and shared
 * by later callers.
 */
#include "Platform/MonotonicClock.h"

namespace Platform {

namespace {
class SteadyClock final : public MonotonicClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

MonotonicClockPtr steadyClock()
{
    static const MonotonicClockPtr clock = std::make_shared<SteadyClock>();
    return clock;
}

} // namespace Platform
