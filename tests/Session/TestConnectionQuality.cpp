// Connection quality: the colour bands, and a real ICMP echo to 127.0.0.1.
#include "ConnectSucceedView/ConnectionQuality.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdint>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

// Checks how a round-trip time becomes a signal icon, how the ICMP checksum is formed, and how a
// ping starts, reports and stops. The ping tests give ConnectionQuality a callback that collects
// icon names in a vector, then judge it by that vector and by hasPinger().
TEST(ConnectionQualityTest, RoundTripBands)
{
    // Both edges of the yellow band belong to yellow: 50.0 and 100.0 are yellow, while 49.999 is
    // still green and 100.001 already red.
    const struct {
        double ms;
        const char *image;
    } cases[] = {
        {0.1, "ic_signal_green"},   {49.0, "ic_signal_green"},  {49.999, "ic_signal_green"},
        {50.0, "ic_signal_yellow"}, {75.0, "ic_signal_yellow"}, {100.0, "ic_signal_yellow"},
        {100.001, "ic_signal_red"}, {101.0, "ic_signal_red"},   {3000.0, "ic_signal_red"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionQuality::signalImageForRoundTrip(c.ms), c.image) << c.ms << " ms";
}

TEST(ConnectionQualityTest, ChecksumOfAnEchoRequest)
{
    // Type 8, code 0, id 0x1234, seq 1, no payload: ~(0x0800 + 0x1234 + 0x0001).
    const std::uint8_t packet[8] = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
    // The sum of the 16-bit big-endian words is 0x1A35, and its complement is 0xE5CA.
    EXPECT_EQ(Platform::IcmpPinger::checksum(packet, sizeof packet), 0xE5CA);
}

TEST(ConnectionQualityTest, EchoToLoopbackShowsGreenAndStopsCleanly)
{
    // The raw socket is tried only when the datagram one is refused; both are closed at once,
    // since only the permission matters here.
    const int dgram = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    const int raw = dgram < 0 ? ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
    if (dgram >= 0)
        ::close(dgram);
    if (raw >= 0)
        ::close(raw);
    if (dgram < 0 && raw < 0)
        GTEST_SKIP() << "ICMP sockets are not permitted here (net.ipv4.ping_group_range excludes our group and "
                        "raw sockets need CAP_NET_RAW)";

    std::vector<QString> icons;
    ConnectionQuality quality([&](const QString &image) { icons.push_back(image); });
    quality.pingTV("127.0.0.1");
    ASSERT_TRUE(quality.hasPinger());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !icons.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(icons.front(), "ic_signal_green");
    quality.stopPing();
    EXPECT_FALSE(quality.hasPinger());
    // Counted after the stop, so an icon delivered by the event loop below would show up as
    // growth.
    const size_t shown = icons.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(icons.size(), shown); // nothing after the stop
}

TEST(ConnectionQualityTest, SetupFailureLeavesNoPinger)
{
    std::vector<QString> icons;
    ConnectionQuality quality([&](const QString &image) { icons.push_back(image); });
    quality.runWithHostName("not-an-address");
    EXPECT_FALSE(quality.hasPinger());
    // A valid address after the failed one still creates nothing: the failure holds for this
    // object.
    quality.runWithHostName("127.0.0.1"); // no new pinger until the next connection
    EXPECT_FALSE(quality.hasPinger());
}
