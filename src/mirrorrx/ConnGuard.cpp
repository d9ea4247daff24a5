/*
 * Keeps the counts and times by which a server limits its peers. PeerQuota pairs each successful
 * acquire with a release, and its map keeps only peers that hold something. ConnClock turns byte
 * arrivals into one closing time, while ByteBudget publishes its running sum for other threads to
 * read.
 */
#include "ConnGuard.h"

namespace mirrorrx {

uint32_t conn_peer_key(const uint8_t *address, int length)
{
    if (!address || length != 4)
        return 0;
    return uint32_t{address[0]} << 24 | uint32_t{address[1]} << 16 | uint32_t{address[2]} << 8 | address[3];
}

bool PeerQuota::acquire(uint32_t peer)
{
    if (m_held >= m_total)
        return false;
    int &mine = m_by_peer[peer];
    if (mine >= m_per_peer) {
        // The lookup above inserted a zero entry, which must not stay.
        if (mine == 0)
            m_by_peer.erase(peer);
        return false;
    }
    ++mine;
    ++m_held;
    return true;
}

void PeerQuota::release(uint32_t peer)
{
    const auto it = m_by_peer.find(peer);
    if (it == m_by_peer.end())
        return;
    --m_held;
    if (--it->second <= 0)
        m_by_peer.erase(it);
}

int PeerQuota::held_by(uint32_t peer) const
{
    const auto it = m_by_peer.find(peer);
    return it == m_by_peer.end() ? 0 : it->second;
}

std::pair<uint32_t, int> PeerQuota::heaviest() const
{
    std::pair<uint32_t, int> best{0, 0};
    for (const auto &[peer, count] : m_by_peer) {
        if (count > best.second)
            best = {peer, count};
    }
    return best;
}

void ConnClock::start(Clock::time_point now)
{
    m_last_byte = now;
    m_in_head = false;
}

void ConnClock::received(Clock::time_point now, bool in_head)
{
    // Only the change into a head sets its start, so trickled bytes cannot push the header
    // deadline back.
    if (in_head && !m_in_head)
        m_head_start = now;
    m_in_head = in_head;
    m_last_byte = now;
}

ConnClock::Clock::time_point ConnClock::deadline(const ConnTimeouts &timeouts) const
{
    const auto idle = m_last_byte + timeouts.idle;
    if (!m_in_head)
        return idle;
    // With the default limits, a head begun at 0 s whose last byte came at 9 s expires at 10 s,
    // not 129 s.
    const auto head = m_head_start + timeouts.header;
    return head < idle ? head : idle;
}

void ByteBudget::settle()
{
    if (over())
        return; // the server is about to cut; only what it keeps counts
    m_settled.store(m_used, std::memory_order_relaxed);
    if (m_used > m_peak.load(std::memory_order_relaxed))
        m_peak.store(m_used, std::memory_order_relaxed);
}

} // namespace mirrorrx
