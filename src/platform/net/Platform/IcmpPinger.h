#pragma once
// ICMP echo pinger: one probe every period to one IPv4 host, each answered by
// a reply (with its round-trip time) or a time-out.
//
// It opens an ICMP datagram socket (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP),
// allowed by net.ipv4.ping_group_range) and falls back to a raw ICMP socket.
//
// Threads: start and stop from any thread; the delegate is called on the
// pinger's own worker thread, never after stop() returned.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform {

class IcmpPinger;

class IcmpPingerDelegate {
public:
    virtual ~IcmpPingerDelegate() = default;
    virtual void pingerDidFail(IcmpPinger *, const std::string &error) {}
    virtual void pingerDidSendProbe(IcmpPinger *, std::uint16_t sequence) {}
    virtual void pingerDidFailToSendProbe(IcmpPinger *, std::uint16_t sequence, const std::string &error) {}
    virtual void pingerProbeDidTimeOut(IcmpPinger *, std::uint16_t sequence) {}
    // Round-trip time in seconds.
    virtual void pingerDidReceiveReply(IcmpPinger *, std::uint16_t sequence, double roundTripSeconds) {}
    virtual void pingerDidReceiveUnexpectedReply(IcmpPinger *, std::uint16_t sequence) {}
};

class IcmpPinger {
public:
    IcmpPinger(std::string host, IcmpPingerDelegate *delegate);
    ~IcmpPinger(); // stops
    IcmpPinger(const IcmpPinger &) = delete;
    IcmpPinger &operator=(const IcmpPinger &) = delete;

    void setTimeout(double seconds) { m_timeout = seconds; }
    void setPingPeriod(double seconds) { m_period = seconds; }
    // The label of the thread that probes (its short form names it).
    void setThreadLabel(std::string label) { m_threadLabel = std::move(label); }

    // Resolves the host and opens the socket; false with a reason when
    // neither socket kind is permitted or the host is not an IPv4 address.
    bool setup(std::string *error);
    // Starts probing (after a successful setup).
    void start();
    void stop();

    // The ICMP checksum (RFC 1071) of the bytes.
    static std::uint16_t checksum(const std::uint8_t *data, std::size_t length);

    // The sequence number of a received datagram when it is an echo reply to
    // us: sent by the probed host (`from` equals `target`), and on a raw
    // socket (whose datagrams start with the IP header) carrying our
    // identifier. Anything else gives nothing.
    static std::optional<std::uint16_t> echoReplySequence(const std::uint8_t *data, std::size_t length, bool raw,
                                                          std::uint16_t identifier, std::uint32_t fromAddress,
                                                          std::uint32_t targetAddress);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_host;
    IcmpPingerDelegate *m_delegate;
    double m_timeout = 3.0;
    double m_period = 0.9;
    std::string m_threadLabel = "ve.ping";
};

} // namespace Platform
