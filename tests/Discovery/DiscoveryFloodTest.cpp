// A hostile host on the LAN answers the probe from a thousand forged addresses
// with over-long names. The list views take each reply through the LAN list
// and the coalesced rebuild: the list stays capped, a listed receiver stays,
// the rows are rebuilt a bounded number of times and the main thread goes on
// serving its timers.
#include "App/HistoryDatabase.h"
#include "Discovery/DeviceListRefresh.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/DiscoverySocket.h"
#include "Discovery/LanDeviceList.h"
#include "DrivenTime.h"
#include "TestSupport.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::waitUntil;

namespace {

// Sends one datagram to the port from the loopback address given (every 127/8 address is ours).
bool sendFrom(const char *source, std::uint16_t port, const QByteArray &payload)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
                      ::sendto(fd, payload.constData(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                               sizeof to) == payload.size();
    ::close(fd);
    return sent;
}

TEST(DiscoveryFloodTest, ForgedRepliesFromManySourcesKeepTheListCappedAndTheMainThreadTicking)
{
    testsupport::TempXdg xdg;
    HistoryDatabase::insertOrUpdateHistory({"127.0.0.1", "Room 7", 1.0e9});
    DiscoverySocket::resetForTesting();
    DiscoverySocket::configure(0, "127.0.0.1", 9); // probes go nowhere
    DevicesManager manager;
    testsupport::DrivenTime time;

    // What the list views do with each reply.
    LanDeviceList lan;
    QHash<QString, HistoryDeviceList> history;
    DeviceListRefresh refresh(
        [&] {
            lan.deviceListConverToInformationDevice(true);
            history = DeviceListRefresh::historyOfRows(lan.rows());
        },
        time.factory());
    std::atomic<int> handled{0};
    manager.StartSearch([&](const DevicePtr &device) {
        if (lan.addDevices(device->copy()))
            refresh.request();
        ++handled;
    });
    const std::uint16_t port = DiscoverySocket::shared().localPort();
    ASSERT_NE(port, 0);

    // The real receiver answers first.
    ASSERT_TRUE(sendFrom("127.0.0.1", port, "x:Room 7:8121:a:b:140:1e"));
    ASSERT_TRUE(waitUntil([&] { return handled == 1; }));
    EXPECT_EQ(refresh.rebuilds(), 1);
    ASSERT_EQ(lan.rows().size(), 1u);
    EXPECT_TRUE(history.contains("127.0.0.1"));

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();

    // A thousand forged receivers, each from its own address with a 1000-character name. The
    // sender lets the main thread catch up every 25 replies, so the kernel drops none of them.
    constexpr int kForged = 1000;
    const QByteArray longName(1000, 'n');
    std::atomic<int> sendFailures{0};
    std::thread sender([&] {
        for (int i = 0; i < kForged; ++i) {
            const std::string source = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
            if (!sendFrom(source.c_str(), port, "x:" + longName + QByteArray::number(i) + ":8121:a:b:140:1e"))
                ++sendFailures;
            for (int waited = 0; i % 25 == 24 && waited < 5000 && handled.load() < i + 2 - sendFailures.load();
                 ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool allHandled =
        waitUntil([&] { return handled.load() == kForged + 1 - sendFailures.load(); }, std::chrono::seconds(30));
    const int ticksDuringFlood = ticks;
    sender.join();
    ASSERT_TRUE(allHandled) << handled.load() << " handled, " << sendFailures.load() << " not sent";
    EXPECT_EQ(sendFailures.load(), 0);

    // The main thread kept serving its timers while the replies came in.
    EXPECT_GT(ticksDuringFlood, 0);
    // No rebuild ran within the quiet interval after the first: the flood waits for the timer.
    EXPECT_EQ(refresh.rebuilds(), 1);
    ASSERT_TRUE(time.fire("deviceListRefreshTimer"));
    EXPECT_EQ(refresh.rebuilds(), 2);
    // A quiet interval with nothing new rebuilds nothing.
    ASSERT_TRUE(time.fire("deviceListRefreshTimer"));
    EXPECT_EQ(refresh.rebuilds(), 2);

    // Capped, the real receiver kept, every name cut, the heard list no longer than the list.
    EXPECT_EQ(lan.devices().size(), LanDeviceList::kMaxDevices);
    EXPECT_EQ(lan.rows().size(), LanDeviceList::kMaxDevices);
    EXPECT_EQ(lan.refused(), kForged + 1 - LanDeviceList::kMaxDevices);
    ASSERT_NE(lan.deviceWithIp("127.0.0.1"), nullptr);
    EXPECT_EQ(lan.deviceWithIp("127.0.0.1")->mDevicename(), "Room 7");
    for (const DeviceInformation &row : lan.rows())
        EXPECT_LE(row.deviceName().size(), Device::kMaxNameLength);
    EXPECT_LE(lan.heard().size(), LanDeviceList::kMaxDevices);
    EXPECT_EQ(history.size(), 1);
    // The check keeps what was heard; the next one, with nothing heard, reports the silence.
    EXPECT_TRUE(lan.compareDeviceList());
    EXPECT_EQ(lan.devices().size(), LanDeviceList::kMaxDevices);
    EXPECT_FALSE(lan.compareDeviceList());

    manager.StopSearch();
    DiscoverySocket::resetForTesting();
}

} // namespace
