// What keeps one peer, or a few, from taking a server over: a share of the connections per peer
// address, time-outs per connection, and one memory budget for the unfinished data of all the
// connections of a server.
//
// Thread rule: each object belongs to the one thread that serves its connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace mirrorrx {

// The IPv4 address of a peer as one number (0 for anything else), the key of PeerQuota.
uint32_t conn_peer_key(const uint8_t *address, int length);

// Counts what each peer address holds (connections, audio sessions) against a total and a
// per-peer limit.
class PeerQuota {
public:
    PeerQuota(int total, int per_peer) : m_total(total), m_per_peer(per_peer) {}
    // False, taking nothing, when the total or the peer's share is used up.
    bool acquire(uint32_t peer);
    void release(uint32_t peer);
    int held() const { return m_held; }
    int held_by(uint32_t peer) const;
    // The peer holding the most (and how many); {0, 0} when none holds any.
    std::pair<uint32_t, int> heaviest() const;

private:
    int m_total;
    int m_per_peer;
    int m_held = 0;
    std::unordered_map<uint32_t, int> m_by_peer;
};

struct ConnTimeouts {
    // The head of a message (an RTSP request's line and headers, a stream packet's header) must
    // be complete this long after its first byte.
    std::chrono::milliseconds header{10000};
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds idle{120000};
};

// The clock of one connection: when it last sent a byte and when the head it is sending began.
class ConnClock {
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point now);
    // Bytes arrived; `in_head` tells whether they leave a head unfinished.
    void received(Clock::time_point now, bool in_head);
    // When the connection must be closed if nothing changes.
    Clock::time_point deadline(const ConnTimeouts &timeouts) const;
    // Activity that is not a byte received (a reply being taken).
    void touch(Clock::time_point now) { m_last_byte = now; }
    Clock::time_point last_activity() const { return m_last_byte; }
    bool expired(Clock::time_point now, const ConnTimeouts &timeouts) const { return now >= deadline(timeouts); }

private:
    Clock::time_point m_last_byte{};
    Clock::time_point m_head_start{};
    bool m_in_head = false;
};

// Unfinished bytes held across the connections of one server, against one total.
// Thread rule: the server's thread, but for settled() and peak(), which any thread may read.
class ByteBudget {
public:
    void set_total(size_t total) { m_total = total; }
    // A connection's held count changed from `before` to `after`.
    void update(size_t before, size_t after) { m_used = m_used - before + after; }
    bool over() const { return m_used > m_total; }
    size_t used() const { return m_used; }
    size_t total() const { return m_total; }
    // Publishes the sum, and the highest sum so far, when it is within the total (the server cuts
    // what is over before it reads again).
    void settle();
    size_t settled() const { return m_settled.load(std::memory_order_relaxed); }
    size_t peak() const { return m_peak.load(std::memory_order_relaxed); }

private:
    size_t m_total = 0;
    size_t m_used = 0;
    std::atomic<size_t> m_settled{0};
    std::atomic<size_t> m_peak{0};
};

// The index of the entry holding the most bytes among those `held(entry)` counts (ties: the
// first), or `count` when none holds any.
template <class Entries, class Held>
size_t conn_heaviest(const Entries &entries, Held held)
{
    size_t best = static_cast<size_t>(std::size(entries));
    size_t most = 0;
    size_t i = 0;
    for (const auto &entry : entries) {
        const size_t bytes = held(entry);
        if (bytes > most) {
            most = bytes;
            best = i;
        }
        ++i;
    }
    return best;
}

// When every slot is used, the slot to free for a new connection of `peer`: the longest silent
// connection of the host that holds the most, provided that host holds at least two more than
// `peer` (so that one host cannot keep another out, while hosts holding alike keep what they
// hold). `std::size(slots)` when there is none. `in_use(slot)`, `peer_of(slot)` and
// `clock_of(slot)` read a slot.
template <class Slots, class InUse, class PeerOf, class ClockOf>
size_t conn_room_for(const PeerQuota &quota, uint32_t peer, const Slots &slots, InUse in_use, PeerOf peer_of,
                     ClockOf clock_of)
{
    const size_t none = static_cast<size_t>(std::size(slots));
    const auto [heavy, most] = quota.heaviest();
    if (most < quota.held_by(peer) + 2)
        return none;
    size_t victim = none;
    size_t i = 0;
    for (const auto &slot : slots) {
        if (in_use(slot) && peer_of(slot) == heavy &&
            (victim == none || clock_of(slot).last_activity() < clock_of(slots[victim]).last_activity()))
            victim = i;
        ++i;
    }
    return victim;
}

} // namespace mirrorrx
