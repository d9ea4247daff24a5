// Which received ICMP datagrams count as the probed host's echo replies.
#include "Platform/IcmpPinger.h"

#include <arpa/inet.h>
#include <netinet/ip_icmp.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::uint32_t address(const char *text)
{
    // The result stays in network byte order; sender and target both come through here, so they
    // compare directly.
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// An ICMP message of 8 header bytes and a small payload, optionally behind a 20-byte IP header.
std::vector<std::uint8_t> message(std::uint8_t type, std::uint16_t id, std::uint16_t seq, bool withIpHeader)
{
    std::vector<std::uint8_t> bytes;
    if (withIpHeader) {
        // 0x45 means IPv4 with a header of 5 words, 5 * 4 = 20 bytes, which tells a parser where
        // the ICMP part begins. The addresses inside stay zero; the sender is passed separately.
        bytes.assign(20, 0);
        bytes[0] = 0x45;
    }
    // Type, code, two checksum bytes left at zero, then identifier and sequence, high byte first:
    // sequence 7 becomes 00 07.
    const std::uint8_t icmp[] = {type,
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(id >> 8),
                                 static_cast<std::uint8_t>(id),
                                 static_cast<std::uint8_t>(seq >> 8),
                                 static_cast<std::uint8_t>(seq),
                                 'v',
                                 'e'};
    bytes.insert(bytes.end(), std::begin(icmp), std::end(icmp));
    return bytes;
}

TEST(IcmpReply, OnlyTheProbedHostsEchoRepliesCount)
{
    const char *target = "192.168.5.20";
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        bool raw;
        const char *from;
        // Empty when the datagram must not count as a reply.
        std::optional<std::uint16_t> sequence;
    };
    // The datagram-socket cases carry identifier 999 although 0x4242 is the one expected: on such
    // sockets the kernel sets the identifier and matches replies to it, so only the sender
    // decides. A raw socket receives other programs' ICMP as well, so there the identifier must
    // match too.
    const Case cases[] = {
        {"datagram socket, from the receiver", message(ICMP_ECHOREPLY, 999, 7, false), false, target, 7},
        {"datagram socket, from another host", message(ICMP_ECHOREPLY, 999, 7, false), false, "192.168.5.66", {}},
        {"raw socket, from the receiver", message(ICMP_ECHOREPLY, 0x4242, 8, true), true, target, 8},
        {"raw socket, another host with our identifier",
         message(ICMP_ECHOREPLY, 0x4242, 8, true),
         true,
         "10.0.0.1",
         {}},
        {"raw socket, another program's identifier", message(ICMP_ECHOREPLY, 0x1111, 8, true), true, target, {}},
        {"raw socket, our own echo request", message(ICMP_ECHO, 0x4242, 8, true), true, target, {}},
        {"not an echo reply", message(ICMP_DEST_UNREACH, 0, 0, false), false, target, {}},
        {"shorter than a header", {ICMP_ECHOREPLY, 0, 0}, false, target, {}},
        {"raw, shorter than its IP header", {0x45, 0, 0, 0}, true, target, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::IcmpPinger::echoReplySequence(c.bytes.data(), c.bytes.size(), c.raw, 0x4242,
                                                          address(c.from), address(target)),
                  c.sequence);
    }
}

} // namespace
