#pragma once
// How long a room-camera restart waits, so a receiver that keeps flipping its
// camera's availability (or keeps dropping the connection) cannot drive a
// storm of connections: the first restart goes at once; each following one
// without a connection that stayed up in between waits twice as long as the
// last, from 1 s up to 30 s. A connection that stays up 30 s starts the
// count again.
//
// Times are monotonic milliseconds of the caller's clock. Thread rule: one
// owner, or guarded by the owner's lock.

#include <algorithm>
#include <cstdint>

namespace byom {

class RestartBackoff {
public:
    static constexpr std::int64_t kFirstDelayMs = 1000;
    static constexpr std::int64_t kMaxDelayMs = 30000;
    static constexpr std::int64_t kStaysUpMs = 30000;

    // A connection came up (or an engine was started) at `now`.
    void connected(std::int64_t now)
    {
        m_upSince = now;
        m_up = true;
    }

    // The connection is gone and a restart is wanted at `now`: the wait
    // before it. Counts the restart.
    std::int64_t nextDelay(std::int64_t now)
    {
        if (m_up && now - m_upSince >= kStaysUpMs)
            m_restarts = 0;
        m_up = false;
        const int n = m_restarts++;
        if (n == 0)
            return 0;
        const int doublings = std::min(n - 1, 16);
        return std::min(kFirstDelayMs << doublings, kMaxDelayMs);
    }

    void reset()
    {
        m_restarts = 0;
        m_up = false;
    }

private:
    int m_restarts = 0;
    bool m_up = false;
    std::int64_t m_upSince = 0;
};

} // namespace byom
