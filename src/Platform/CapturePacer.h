#pragma once
// When a damage-driven capture grabs: as soon as the screen changed, but not
// sooner than one frame interval after the previous grab. A change that
// comes within the interval waits for its end, and every change made meanwhile
// is taken by that one grab; a still screen is never grabbed. Grabs follow the
// changes, not a fixed clock, so a source that changes at the frame rate is
// grabbed once per change whatever its phase.
//
// Times are microseconds of one monotonic clock, given by the caller.
// Thread rule: one thread.

#include <cstdint>

namespace Platform {

class CapturePacer {
public:
    explicit CapturePacer(std::int64_t intervalUs) : m_interval(intervalUs > 0 ? intervalUs : 1) {}

    // The screen changed (damage, the pointer, a screen change) at `nowUs`.
    void noteChange(std::int64_t) { m_pending = true; }
    bool pending() const { return m_pending; }
    // Microseconds until a grab is due: 0 now, -1 when nothing changed.
    std::int64_t waitUs(std::int64_t nowUs) const
    {
        if (!m_pending)
            return -1;
        if (!m_grabbed)
            return 0;
        const std::int64_t due = m_lastGrab + m_interval;
        return due > nowUs ? due - nowUs : 0;
    }
    // A grab took every change so far.
    void grabbed(std::int64_t nowUs)
    {
        m_pending = false;
        m_grabbed = true;
        m_lastGrab = nowUs;
    }
    std::int64_t intervalUs() const { return m_interval; }

private:
    std::int64_t m_interval;
    std::int64_t m_lastGrab = 0;
    bool m_grabbed = false;
    bool m_pending = false;
};

} // namespace Platform
