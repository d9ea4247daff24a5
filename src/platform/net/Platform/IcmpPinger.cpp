/*
 * Pings one IPv4 address with ICMP echo requests and tells a delegate how each probe ended.
 * setup() has to succeed before start(), which launches a worker thread that sends, expires and
 * receives in a single loop until stop(). A map local to that thread ties sequence numbers to send
 * times, so replies and time-outs find their probe without a lock. Delegate calls are made on the
 * worker, so the delegate must cope with that thread and outlive it.
 */
#include "Platform/IcmpPinger.h"

#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"
#include "Platform/ThreadName.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeader = 8;
constexpr std::size_t kPayload = 56;

} // namespace

class IcmpPinger::Impl {
public:
    // setup() writes the socket, raw, target and identifier, and the worker reads them without a
    // lock, so setup() must not run while the worker does.
    Posix::FdGuard socket;
    bool raw = false;
    sockaddr_in target{};
    std::uint16_t identifier = 0;
    std::jthread worker;
    // Stops the poll at once: the worker polls this too.
    Posix::EventFd wake;
};

// The Internet checksum: big-endian 16-bit words are added, carries folded back in and the result
// inverted. Bytes 08 00 00 00 12 34 00 01 sum to 0x1a35 and give 0xe5ca. The packet's own checksum
// field must be zero while this runs.
std::uint16_t IcmpPinger::checksum(const std::uint8_t *data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    // Folding can itself carry, hence a loop.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

std::optional<std::uint16_t> IcmpPinger::echoReplySequence(const std::uint8_t *data, std::size_t length, bool raw,
                                                           std::uint16_t identifier, std::uint32_t fromAddress,
                                                           std::uint32_t targetAddress)
{
    // Another host's reply, whatever it claims to answer, says nothing of the probed one.
    if (fromAddress != targetAddress)
        return std::nullopt;
    std::size_t offset = 0;
    if (raw) {
        // A raw socket hands us the IP header too; skip it by its length.
        if (length < sizeof(iphdr))
            return std::nullopt;
        // The low four bits give the header length in 32-bit words: 0x45 means 20 bytes, 0x46
        // means 24 with options. The next check is needed because this length may exceed what
        // arrived.
        offset = static_cast<std::size_t>((data[0] & 0x0f) * 4);
    }
    if (length < offset + kHeader)
        return std::nullopt;
    const std::uint8_t *icmp = data + offset;
    if (icmp[0] != ICMP_ECHOREPLY)
        return std::nullopt; // our own echo request seen on a raw socket, or other traffic
    // A datagram socket's identifier is chosen by the kernel and only its
    // replies reach us; a raw socket sees every reply.
    const std::uint16_t id = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    if (raw && id != identifier)
        return std::nullopt;
    return static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
}

IcmpPinger::IcmpPinger(std::string host, IcmpPingerDelegate *delegate)
    : m_impl(std::make_unique<Impl>()), m_host(std::move(host)), m_delegate(delegate)
{
}

// The worker's loop uses m_impl and this, so it has to end first. Destroy on another thread than
// the worker, where stop() does not join.
IcmpPinger::~IcmpPinger() { stop(); }

bool IcmpPinger::setup(std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    m_impl->target.sin_family = AF_INET;
    if (::inet_pton(AF_INET, m_host.c_str(), &m_impl->target.sin_addr) != 1)
        return fail("not an IPv4 address: " + m_host);
    // A datagram ICMP socket needs no root rights where the system allows it, so it is tried
    // before the raw one.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    bool raw = false;
    // Kept now because the second socket() call may overwrite errno, and the message reports both
    // reasons.
    const int dgramErrno = errno;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0)
        return fail(std::string("ICMP sockets not permitted: ") + std::strerror(dgramErrno) + " / " +
                    std::strerror(errno));
    m_impl->socket.reset(fd);
    m_impl->raw = raw;
    m_impl->identifier = static_cast<std::uint16_t>(::getpid() & 0xffff);
    if (!m_impl->wake.valid())
        return fail("no eventfd for the stop");
    return true;
}

void IcmpPinger::start()
{
    Impl *impl = m_impl.get();
    // Does nothing before a successful socket() or while a worker is still joinable. After a
    // stop() made from a delegate, another thread must call stop() again before a new start takes
    // effect.
    if (impl->socket.get() < 0 || impl->worker.joinable())
        return;
    // Both are in seconds and are copied into the worker, so later changes to the members do not
    // affect a running loop.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_period));
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_timeout));
    IcmpPingerDelegate *delegate = m_delegate;
    IcmpPinger *self = this;
    const std::string threadLabel = m_threadLabel;
    impl->worker = std::jthread([impl, period, timeout, delegate, self, threadLabel](std::stop_token stop) {
        nameCurrentThread(threadLabel);
        std::map<std::uint16_t, Clock::time_point> outstanding;
        std::uint16_t nextSequence = 0;
        Clock::time_point nextSend = Clock::now();
        while (!stop.stop_requested()) {
            const Clock::time_point now = Clock::now();
            if (now >= nextSend) {
                // Wraps from 65535 to 0. A failed send uses up its number as well.
                const std::uint16_t seq = nextSequence++;
                std::uint8_t packet[kHeader + kPayload] = {};
                packet[0] = ICMP_ECHO;
                packet[4] = static_cast<std::uint8_t>(impl->identifier >> 8);
                packet[5] = static_cast<std::uint8_t>(impl->identifier);
                packet[6] = static_cast<std::uint8_t>(seq >> 8);
                packet[7] = static_cast<std::uint8_t>(seq);
                for (std::size_t i = 0; i < kPayload; ++i)
                    packet[kHeader + i] = static_cast<std::uint8_t>(i);
                // Summed last, over the finished packet, with bytes 2 and 3 still zero.
                const std::uint16_t sum = checksum(packet, sizeof packet);
                packet[2] = static_cast<std::uint8_t>(sum >> 8);
                packet[3] = static_cast<std::uint8_t>(sum);
                ssize_t n;
                do {
                    n = ::sendto(impl->socket.get(), packet, sizeof packet, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr *>(&impl->target), sizeof impl->target);
                } while (n < 0 && errno == EINTR);
                if (n == static_cast<ssize_t>(sizeof packet)) {
                    // now was read before the send, so the round trip includes the sendto call. A
                    // failed probe is not entered and so cannot also time out.
                    outstanding[seq] = now;
                    if (delegate)
                        delegate->pingerDidSendProbe(self, seq);
                } else if (delegate) {
                    delegate->pingerDidFailToSendProbe(self, seq, n < 0 ? std::strerror(errno) : "short send");
                }
                // Counted from this send rather than the planned time, so a delayed loop does not
                // catch up with a burst.
                nextSend = now + period;
            }
            for (auto it = outstanding.begin(); it != outstanding.end();) {
                if (Clock::now() - it->second >= timeout) {
                    const std::uint16_t seq = it->first;
                    // Erased before the delegate hears of it, so a later reply to this probe is
                    // reported as unexpected.
                    it = outstanding.erase(it);
                    if (delegate)
                        delegate->pingerProbeDidTimeOut(self, seq);
                } else {
                    ++it;
                }
            }
            // Sleep until the next send or the earliest time-out, whichever comes first.
            Clock::time_point wakeAt = nextSend;
            for (const auto &[seq, sent] : outstanding)
                wakeAt = std::min(wakeAt, sent + timeout);
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
            pollfd fds[2] = {{impl->socket.get(), POLLIN, 0}, {impl->wake.fd(), POLLIN, 0}};
            // The cast drops fractions, so 2.7 ms becomes 2 and then 3. Without the + 1 the poll
            // would wake early and spin through the last part of a millisecond. An overdue time
            // gives 1.
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, waitMs) + 1));
            if (ready <= 0 || stop.stop_requested())
                continue;
            if (!(fds[0].revents & POLLIN))
                continue;
            std::uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT because a readable socket may have nothing left by now, and a blocking
            // read would not notice the stop. One datagram is taken per turn; a further one makes
            // the next poll return at once.
            const ssize_t got = ::recvfrom(impl->socket.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (got <= 0 || fromLength < sizeof from || from.sin_family != AF_INET)
                continue;
            const std::optional<std::uint16_t> reply =
                echoReplySequence(buffer, static_cast<std::size_t>(got), impl->raw, impl->identifier,
                                  from.sin_addr.s_addr, impl->target.sin_addr.s_addr);
            if (!reply)
                continue;
            const std::uint16_t seq = *reply;
            auto it = outstanding.find(seq);
            // A reply after its time-out, a duplicate, or a number that was not sent.
            if (it == outstanding.end()) {
                if (delegate)
                    delegate->pingerDidReceiveUnexpectedReply(self, seq);
                continue;
            }
            // Worked out before the erase, which invalidates it.
            const double rtt = std::chrono::duration<double>(Clock::now() - it->second).count();
            outstanding.erase(it);
            if (delegate)
                delegate->pingerDidReceiveReply(self, seq, rtt);
        }
    });
}

void IcmpPinger::stop()
{
    if (!m_impl || !m_impl->worker.joinable())
        return;
    // The request comes before the signal, so a worker woken by it finds the stop already set.
    // Once stop() returns on another thread the worker has ended and makes no more delegate calls.
    m_impl->worker.request_stop();
    m_impl->wake.signal();
    // From the worker itself (a delegate) only the request is made: the
    // owner's thread joins later.
    if (m_impl->worker.get_id() != std::this_thread::get_id())
        m_impl->worker.join();
}

} // namespace Platform
