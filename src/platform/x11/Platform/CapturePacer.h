#pragma once
// When a damage-driven capture grabs: as soon as the screen changed, at most
// one grab per frame interval on average; a still screen is never grabbed.
// Grabs follow the changes, not a fixed clock, so a source that changes at
// the frame rate is grabbed once per change whatever its phase.
//
// The limit is a schedule, not a gap after the last grab: each grab books the
// next interval of the schedule, and a grab may come up to a quarter interval
// before its booked time. A gap measured from the last grab would move the
// schedule later by every late wake-up and every slow grab, until a source at
// the frame rate had two changes in one gap and lost a frame (54 of 60 frames
// a second on a 60 Hz page). The quarter interval takes in that lateness; over
// any time T the grabs are never more than T / interval + 2. A burst of changes
// after a quiet time is grabbed at once and then paced.
//
// Times are microseconds of one monotonic clock, given by the caller; a grab
// is reported with the time it started.
// Thread rule: one thread.

#include <algorithm>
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
        const std::int64_t due = m_booked - earlyUs();
        return due > nowUs ? due - nowUs : 0;
    }
    // A grab that started at `startUs` took every change so far.
    void grabbed(std::int64_t startUs)
    {
        m_pending = false;
        // After a quiet time the schedule starts again from this grab.
        m_booked = (m_grabbed ? std::max(m_booked, startUs) : startUs) + m_interval;
        m_grabbed = true;
    }
    std::int64_t intervalUs() const { return m_interval; }
    // How much sooner than its booked time a grab may come.
    std::int64_t earlyUs() const { return m_interval / 4; }

private:
    std::int64_t m_interval;
    std::int64_t m_booked = 0; // when the next grab is due on the schedule
    bool m_grabbed = false;
    bool m_pending = false;
};

} // namespace Platform
