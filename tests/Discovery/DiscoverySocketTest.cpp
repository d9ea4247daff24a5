// Discovery over loopback: the probe reaches a fake receiver, its reply
// reaches every listening manager through the one socket, probes stop with
// StopSearch while late replies still arrive.
#include "Discovery/DevicesManager.h"
#include "Discovery/DiscoverySocket.h"
#include "TestSupport.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// The fake receiver is a plain UDP socket on loopback. Its readyRead handler records the probe and
// its source port and, while answer is set, sends a reply back to that source, so a test starts a
// search and then waits for the listeners to fill.
class DiscoverySocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.bind(QHostAddress::LocalHost, 0));
        // The order matters: the fake must be bound before its port, picked by the system, can be
        // given to configure, and the reset comes first so that no socket from an earlier test is
        // reused.
        DiscoverySocket::resetForTesting();
        DiscoverySocket::configure(0, "127.0.0.1", fake.localPort());
        QObject::connect(&fake, &QUdpSocket::readyRead, [this] {
            // One signal can stand for several queued datagrams, so the handler drains the queue.
            while (fake.hasPendingDatagrams()) {
                QByteArray d(static_cast<int>(fake.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                fake.readDatagram(d.data(), d.size(), &from, &port);
                probes.push_back(d);
                replyPort = port;
                if (answer)
                    fake.writeDatagram(QByteArray("x:Room 7:8121:a:b:140:1e"), from, port);
            }
        });
    }
    void TearDown() override { DiscoverySocket::resetForTesting(); }

    QUdpSocket fake;
    std::vector<QByteArray> probes;
    quint16 replyPort = 0;
    bool answer = true;
};

TEST_F(DiscoverySocketTest, ProbeAndReplyReachEveryListener)
{
    DevicesManager shared;
    DevicesManager history;
    std::vector<DevicePtr> a, b;
    shared.StartSearch([&](const DevicePtr &d) { a.push_back(d); });
    history.StartSearch([&](const DevicePtr &d) { b.push_back(d); });
    ASSERT_TRUE(waitUntil([&] { return !a.empty() && !b.empty(); }));
    EXPECT_EQ(probes.front(), DevicesManager::buildSearchDevicesMessage());
    EXPECT_EQ(replyPort, DiscoverySocket::shared().localPort());
    EXPECT_EQ(a.front()->mDevicename(), "Room 7");
    EXPECT_EQ(a.front()->mHostIp(), "127.0.0.1");
    // The reply's sixth and seventh fields are hexadecimal: 140 gives 0x140 and 1e gives 30.
    EXPECT_EQ(a.front()->mServer_features(), 0x140);
    EXPECT_EQ(a.front()->mFps(), 30);
    EXPECT_TRUE(shared.isSearching());

    // Stopped: no further probe is scheduled, yet a late reply still arrives.
    shared.StopSearch();
    history.StopSearch();
    EXPECT_FALSE(shared.isSearching());
    EXPECT_FALSE(history.isSearching());
    // replyPort was found equal to the shared socket's port above, so this reaches the socket that
    // both managers still listen through.
    fake.writeDatagram(QByteArray("x:Late:8121"), QHostAddress::LocalHost, replyPort);
    ASSERT_TRUE(waitUntil([&] { return a.back()->mDevicename() == "Late" && b.back()->mDevicename() == "Late"; }));
}

} // namespace
