// The connect road against a fake receiver on loopback: each scenario drives
// the road as a view would and checks what the windows were told to show,
// what the receiver got and what the hand-over left in VemoraGlobal. The
// road's own timers run on driven time; only the control socket's 3 s connect
// time-out (a platform socket's own timer) runs on the wall clock.
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Discovery/ConnectRoad.h"
#include "Discovery/LanDeviceList.h"
#include "DrivenTime.h"
#include "FakeRoomReceiver.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "SilentPort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// A device as a list row or discovery would supply it. The features are a bit mask, and the tests
// choose the road's branch through it.
DevicePtr dev(const QString &ip, const QString &name, std::int64_t features)
{
    auto d = std::make_shared<Device>();
    d->setMHostIp(ip);
    d->setMDevicename(name);
    d->setMServer_features(features);
    return d;
}

// Holds a road whose sockets, clock and windows are all replaced. Window calls land in events as
// "kind:id" strings, hand-overs and other callbacks in counters, so a test can check both what
// happened and what did not.
class ConnectRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session state is shared by the whole process and outlives the fixture, so it is
        // reset both before and after each test.
        SessionGlobals::resetForTesting();
        // The first address serves the list rows, the second is where the PIN retry goes. Tests
        // add further addresses of their own.
        ports["10.9.0.2"] = fake.port();
        ports["10.9.7.1"] = fake.port();
        makeRoad(ConnectRoad::Variant::ListView);
        observer = Platform::NotificationCenter::defaultCenter().addObserver(
            "connectActionForConfirm", this, [this](const Platform::Notification &) { ++postedConfirm; });
    }
    void TearDown() override
    {
        // The callback captures this fixture, so it is removed before the fixture goes. The road
        // follows while the clock, ports and receiver it uses still exist.
        Platform::NotificationCenter::defaultCenter().removeObserver(observer);
        road.reset();
        SessionGlobals::resetForTesting();
    }

    // Also called by a test that needs another variant. The hooks belong to the road object, so a
    // new road has to be given all of them again.
    void makeRoad(ConnectRoad::Variant variant)
    {
        road = std::make_unique<ConnectRoad>(variant, nullptr, time.factory());
        road->setReconnectDelay(0.1);
        road->setOwnAddressSource([] { return std::optional<QString>("10.9.7.5"); });
        // Every connection goes to loopback, whatever host the road asks for. A host listed in
        // ports reaches the fake receiver, any other the silent port, where the connect runs into
        // its time-out. The counter shows how many sockets the road asked for.
        road->setSocketFactory([this](const QString &host, Platform::AsyncSocketDelegate *delegate) {
            ++factoryCalls;
            const auto it = ports.find(host);
            const quint16 port = it != ports.end() ? it->second : hole.port();
            return SessionGlobals::CreateSocket("127.0.0.1", port, delegate);
        });
        // Each window hook records a prefix and its arguments, which is what has() matches.
        auto &h = road->hooks();
        h.showConnectTip = [this](const QString &, const QString &, const QString &id) {
            events.push_back("tip:" + id);
        };
        h.closeConnectTip = [this] { events.push_back("closeTip"); };
        h.showPasswordWindow = [this](const QString &title) { events.push_back("password:" + title); };
        h.showFailWindow = [this](const QString &id) { events.push_back("fail:" + id); };
        h.showTimeoutWindow = [this] { events.push_back("timeoutWindow"); };
        h.showWarnModal = [this](const QString &text, const QString &id) {
            events.push_back("warn:" + id + ":" + text);
        };
        h.handOver = [this] { ++handOvers; };
        h.updateUIForServerType = [this] { ++uiUpdates; };
        h.isViewContent = [] { return true; };
        // Lets a test decide what discovery has heard by adding devices to lan.
        h.lanDevice = [this](const QString &ip) { return lan.deviceWithIp(ip); };
    }

    // The receiver stays silent on its name: once the control connection is
    // made, the name time-out runs out.
    void nameTimesOut(double seconds)
    {
        // Both conditions are awaited before the clock moves, so the time-out meets a made
        // connection with its name request already sent. A failed ASSERT leaves just this helper,
        // and the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return road->isSocketConnectSucceed() && fake.received("fhfVdfrrjSboz"); }));
        time.advance(seconds);
    }

    bool has(const QString &prefix) const
    {
        // Matches by prefix, so "warn:" finds any warning and "fail:pinCheckFail" one particular
        // failure. Events stay until a test clears them.
        return std::any_of(events.begin(), events.end(), [&](const QString &e) { return e.startsWith(prefix); });
    }

    testsupport::TempXdg xdg;
    testsupport::DrivenTime time;
    testsupport::FakeRoomReceiver room{{.control = true}};
    // A reference into room, which therefore has to be declared before it.
    testsupport::RoomControlPort &fake = room.control();
    testsupport::SilentPort hole;
    // Maps the host the road asks for to the loopback port that answers for it.
    std::map<QString, quint16> ports;
    LanDeviceList lan;
    std::unique_ptr<ConnectRoad> road;
    std::vector<QString> events;
    int handOvers = 0;
    int uiUpdates = 0;
    int factoryCalls = 0;
    int postedConfirm = 0;
    Platform::NotificationCenter::ObserverId observer = 0;
};

TEST_F(ConnectRoadTest, LanRowIsHandedOverBeforeAnyReplyAndTheLateReplyUpdatesTheSharedDevice)
{
    DevicePtr row = dev("10.9.0.2", "Room", 0x100); // no password
    fake.name = "Renamed";
    // The receiver sends its features as hexadecimal text without a prefix; the check below
    // expects 0x300140.
    fake.feature = "300140"; // master control and host preview 2 as well
    fake.versionFeature = 3;
    road->connectListRow(row);
    // Checked without waiting: the hand-over happens inside connectListRow, before the event loop
    // has run.
    ASSERT_EQ(handOvers, 1);
    EXPECT_EQ(fake.connections(), 0); // not even connected yet
    EXPECT_EQ(VemoraGlobal::getChoseDevice(), row);
    EXPECT_TRUE(VemoraGlobal::getIsConnecting());
    EXPECT_EQ(VemoraGlobal::getTempChoseDevice(), nullptr);
    EXPECT_FALSE(VemoraGlobal::getIsTvVersion());

    ASSERT_TRUE(waitUntil([&] { return uiUpdates == 1; }));
    EXPECT_TRUE(fake.received("auth\r\nsdcard "));
    EXPECT_TRUE(fake.received("fhfVdfrrjSboz\r\n8\r\n\r\n"));
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mDevicename(), "Renamed");
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mServer_features(), 0x300140);
    EXPECT_EQ(VemoraGlobal::getServerType(), 3);
    // The reply changes the device already handed over and refreshes the view, but must not hand
    // over a second time.
    EXPECT_EQ(handOvers, 1);
}

TEST_F(ConnectRoadTest, AddressWithoutNameIsRefusedByTheListViewUnlessDiscoveryHeardIt)
{
    ports["10.9.0.3"] = fake.port(); // silent: no name line
    road->setNameTimeout(0.3);
    road->packIpOrPinConnect("10.9.0.3");
    EXPECT_TRUE(has("tip:showDev_ByIpConnect"));
    // Stops just short of the 0.3 s limit to show that the refusal does not come early; the 0.01 s
    // below completes it.
    time.advance(0.29);
    EXPECT_FALSE(has("warn:"));
    nameTimesOut(0.01);
    ASSERT_TRUE(waitUntil([&] { return has("warn:"); }));
    // The message has a placeholder for the device name, which is empty here because none arrived.
    EXPECT_TRUE(has("warn:cast_forbidTv:" + QString(Localized("Master_ForbidTv")).replace("%@", "")));
    EXPECT_TRUE(fake.received("EBZGYMKHXXMGXCOVH\r\nhwqzbv\r\n\r\n"));
    EXPECT_TRUE(VemoraGlobal::getIsTvVersion());
    EXPECT_EQ(handOvers, 0);

    // The same address heard by discovery connects with what discovery heard.
    events.clear();
    // Now the lanDevice hook finds the address, so the road has a name and features although the
    // receiver is still silent.
    lan.addDevices(dev("10.9.0.3", "Heard", 0x100));
    road->packIpOrPinConnect("10.9.0.3");
    nameTimesOut(0.3);
    ASSERT_TRUE(waitUntil([&] { return handOvers == 1; }));
    ASSERT_NE(VemoraGlobal::getChoseDevice(), nullptr);
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mDevicename(), "Heard");
    EXPECT_TRUE(VemoraGlobal::getIsConnectByIp());
    EXPECT_FALSE(has("warn:"));
}

TEST_F(ConnectRoadTest, SearchViewLetsAnUnnamedAddressThrough)
{
    // Replaces the list view road made in SetUp; the same silent receiver must now lead to a
    // connection instead of a warning.
    makeRoad(ConnectRoad::Variant::SearchView);
    ports["10.9.0.3"] = fake.port();
    road->setNameTimeout(0.3);
    road->packIpOrPinConnect("10.9.0.3");
    EXPECT_TRUE(has("tip:searchDev_ByIpConnect"));
    nameTimesOut(0.3);
    // The outcome is observed through the posted notification, which the observer from SetUp
    // counts.
    ASSERT_TRUE(waitUntil([&] { return postedConfirm == 1; }));
    EXPECT_FALSE(has("warn:"));
    ASSERT_NE(VemoraGlobal::getChoseDevice(), nullptr);
    // Nothing was heard from the receiver or from discovery, so the name stays empty and the
    // features zero.
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mDevicename(), "");
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mServer_features(), 0);
}

TEST_F(ConnectRoadTest, PasswordSuccessAndFailure)
{
    ports["10.9.0.4"] = fake.port();
    fake.name = "Board";
    fake.password = "secret";
    // The wrong password comes first on purpose: the second round then also shows that a failure
    // leaves the road usable, and the hand-over count can be checked as 0, then 1.
    for (const char *given : {"wrong", "secret"}) {
        SCOPED_TRACE(given);
        // Without this the second round would find the password window and failure of the first.
        events.clear();
        road->packIpOrPinConnect("10.9.0.4");
        ASSERT_TRUE(waitUntil([&] { return has("password:"); }));
        EXPECT_TRUE(has("password:" + QString(Localized("EnterPin_TipTittle")).replace("%@", "Board")));
        EXPECT_TRUE(road->isPassConnect());
        SessionGlobals::checkPassword(given); // what the password window sends
        // The check goes out through the session, not through the road, so the road has to be told
        // that an answer is now due.
        road->passwordCheckSent();
        // Wrapped in QByteArray to compare the text; two plain char pointers would compare
        // addresses.
        if (QByteArray(given) == "wrong") {
            ASSERT_TRUE(waitUntil([&] { return has("fail:pinCheckFail"); }));
            EXPECT_EQ(handOvers, 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return handOvers == 1; }));
            EXPECT_EQ(VemoraGlobal::getChoseDevice()->mDevicename(), "Board");
            EXPECT_FALSE(has("fail:"));
        }
    }
    EXPECT_TRUE(fake.received("CHECKPASSWORD\r\nsecret\r\n\r\n"));
}

TEST_F(ConnectRoadTest, PasswordCheckThatTimesOutIsAFailedPassword)
{
    ports["10.9.0.4"] = fake.port();
    fake.name = "Board";
    fake.password = "secret";
    fake.silentOnPasswordCheck = true;
    road->packIpOrPinConnect("10.9.0.4");
    ASSERT_TRUE(waitUntil([&] { return has("password:"); }));
    SessionGlobals::checkPassword("secret");
    road->passwordCheckSent();
    // The check has to reach the receiver before time moves, so that what expires is the wait for
    // its answer.
    ASSERT_TRUE(waitUntil([&] { return fake.received("CHECKPASSWORD"); }));
    // 5.9 s and then 0.1 s bracket the limit of 6 s from both sides.
    time.advance(5.9);
    EXPECT_FALSE(has("fail:"));
    time.advance(0.1);
    EXPECT_TRUE(has("fail:pinCheckFail"));
    EXPECT_FALSE(road->isPassConnect());
    // A password failure must end the attempt; a live one could still reconnect after a close.
    EXPECT_FALSE(road->isAttemptLive());
    EXPECT_EQ(handOvers, 0);
    EXPECT_EQ(fake.connections(), 1); // no silent reconnect
}

TEST_F(ConnectRoadTest, SixDigitPinTimesOutAndIsRetriedAtTheOwnNetworkWithThePinAsPassword)
{
    // 999998 gives 10.9.0.1 (unreachable); the retry goes to 10.9.7.1.
    fake.name = "Gateway";
    // The receiver's password equals the PIN, so the retry can pass the check without asking the
    // user.
    fake.password = "999998";
    road->packIpOrPinConnect("999998");
    EXPECT_TRUE(has("tip:showDev_ByPinConnect"));
    EXPECT_EQ(VemoraGlobal::getConnectPin(), "999998");
    // Wall clock: the first address fails by the control socket's own 3 s
    // connect time-out, which the road does not own.
    ASSERT_TRUE(waitUntil([&] { return handOvers == 1; }, 10s));
    EXPECT_TRUE(fake.received("CHECKPASSWORD\r\n999998\r\n\r\n"));
    EXPECT_EQ(VemoraGlobal::getChoseDevice()->mHostIp(), "10.9.7.1");
    // The PIN text is cleared once used, while the flag that the connection came from a PIN stays
    // set.
    EXPECT_TRUE(VemoraGlobal::getConnectPin().isEmpty());
    EXPECT_TRUE(VemoraGlobal::getIsConnectByPin());
    EXPECT_FALSE(has("fail:"));
    EXPECT_FALSE(has("password:")); // the PIN is the password: no window
}

TEST_F(ConnectRoadTest, EightLetterPinThatTimesOutFailsWithoutFallback)
{
    road->packIpOrPinConnect("AAAAAAAA"); // 159.16.32.255, unreachable
    // Wall clock: the control socket's own 3 s connect time-out.
    ASSERT_TRUE(waitUntil([&] { return has("fail:ipOrPinConnect"); }, 10s));
    EXPECT_EQ(fake.connections(), 0);
    // One socket request proves that no second address was tried, unlike the six-digit PIN above.
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_FALSE(VemoraGlobal::getIsConnectByPin());
    EXPECT_TRUE(VemoraGlobal::getConnectPin().isEmpty());
}

TEST_F(ConnectRoadTest, TextClassification)
{
    // Both texts are refused at once, without the event loop: one has neither a PIN's length nor a
    // dot, the other has a part above 255. The zero factory calls at the end cover both.
    road->packIpOrPinConnect("1234567"); // seven characters, no dot
    EXPECT_TRUE(has("fail:ipOrPinConnect"));
    events.clear();
    road->packIpOrPinConnect("10.9.0.300");
    EXPECT_TRUE(has("fail:ipOrPinConnect"));
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(ConnectRoadTest, WindowsRowIsHandedOverWithoutANewConnection)
{
    // The address is one that the fake receiver answers, so the zero socket requests below are the
    // road's choice and not a failed connection.
    road->connectListRow(dev("10.9.0.2", "Win", 0x200));
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_TRUE(VemoraGlobal::getIsWindowReceiver());
    EXPECT_FALSE(has("warn:"));
}

TEST_F(ConnectRoadTest, ReconnectsAfterACleanCloseOnlyWhileTheAttemptIsLive)
{
    ports["10.9.0.6"] = fake.port();
    fake.closeAfterAuth = {1};
    road->setNameTimeout(0.3);
    road->packIpOrPinConnect("10.9.0.6");
    // The first connection closes cleanly: the road reconnects after its
    // delay and sends "auth" again.
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == 1 && time.isActive("reconnectTimer"); }));
    EXPECT_FALSE(road->isSocketConnectSucceed());
    // This 0.1 s is the reconnect delay from makeRoad. With the 0.2 s below it adds up to the 0.3
    // s name time-out, which thus runs on across the reconnection instead of starting afresh.
    time.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == 2 && road->isSocketConnectSucceed(); }));
    // No name arrives: the name time-out refuses it as TV edition, which ends the attempt.
    time.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return has("warn:cast_forbidTv"); }));
    EXPECT_FALSE(road->isAttemptLive());
    // The same kind of close as before, but now without a live attempt, so it must have no
    // follow-up.
    fake.closeAll();
    ASSERT_TRUE(waitUntil([&] { return !road->isSocketConnectSucceed(); }));
    // With the attempt over, no reconnection is scheduled, however long we wait.
    EXPECT_FALSE(time.isActive("reconnectTimer"));
    // 5 s is fifty times the reconnect delay, so a timer started under any name would have run
    // out.
    time.advance(5);
    // Wall-clock: a connect would go out on the socket's own thread and reach the peer in the kernel's time.
    EXPECT_FALSE(waitUntil([&] { return fake.connections() > 2; }, 200ms));
}

TEST_F(ConnectRoadTest, CancelledAttemptEndsInTheResetAndKeepsTheConnection)
{
    ports["10.9.0.4"] = fake.port();
    fake.name = "Board";
    road->packIpOrPinConnect("10.9.0.4");
    // Cancelled before the event loop has run, so the receiver's name arrives for an attempt the
    // user has already given up.
    road->cancelButtonClickOperator(1);
    ASSERT_TRUE(waitUntil([&] { return fake.received("fhfVdfrrjSboz"); }));
    ASSERT_TRUE(waitUntil([&] { return !road->isAttemptLive(); }));
    EXPECT_EQ(handOvers, 0);
    // The name reply must leave no trace of a chosen device, although the connection itself stays
    // open for later use.
    EXPECT_EQ(VemoraGlobal::getChoseDevice(), nullptr);
    EXPECT_FALSE(VemoraGlobal::getIsConnectByIp());
    ASSERT_NE(road->socket(), nullptr);
    EXPECT_TRUE(road->socket()->isConnected());
}

TEST_F(ConnectRoadTest, TarvoAtvRowWaitsForItsProductType)
{
    fake.productType = "B2C";
    road->connectListRow(dev("10.9.0.2", "Atv", 0x1000140));
    // Unlike the plain LAN row, this feature mask holds the hand-over back until the product type
    // is known.
    EXPECT_EQ(handOvers, 0);
    ASSERT_TRUE(waitUntil([&] { return has("warn:cast_forbidTvB2C"); }));
    EXPECT_EQ(VemoraGlobal::getTarvoAtvVersion(), 1);

    // The warning of the first round is dropped and the same row tried again on the same road; now
    // the other product type lets it through, and the stored version changes from 1 to 2.
    events.clear();
    fake.productType = "B2B";
    road->connectListRow(dev("10.9.0.2", "Atv", 0x1000140));
    ASSERT_TRUE(waitUntil([&] { return handOvers == 1; }));
    EXPECT_EQ(VemoraGlobal::getTarvoAtvVersion(), 2);
}

} // namespace
