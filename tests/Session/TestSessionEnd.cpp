// The end of a connection from each cause: its steps run once, the
// receiver gets the goodbye when the end is the client's own, and the user
// is told once when the receiver ended it.
#include "SessionFixture.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SleepWatcher.h"
#include "Platform/UserDefaults.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// Ends a session in four ways and checks that they all leave the same state behind: one call to
// the delegate, stopped timers, closed channels and cleared global flags. The parameterized test
// takes its cause and the expected goodbye from an EndCase, ends the session, tries to end it
// again, and only then looks at the wire. Separate tests cover the goodbye without master control,
// the cast source row and a cast stopped by sleep.
enum class Cause { User, ReceiverOrder, WifiLost, Quit };

struct EndCase {
    const char *name;
    Cause cause;
    bool goodbyeExpected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SessionTest.
class SessionEndTest : public SessionTest, public ::testing::WithParamInterface<EndCase> {};

} // namespace

TEST_P(SessionEndTest, EndRunsItsStepsOnceAndSaysGoodbyeWhenItIsOurs)
{
    const EndCase c = GetParam();
    connect();
    // Both channels must be up first, or their closing would prove nothing.
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1 && direct.connections() == 1; }));
    ASSERT_TRUE(timers.fire("directCastTimer"));
    view->connectSucceed_castButtonClickAction(); // castMode 0: a notice is showing at the end
    EXPECT_TRUE(notice->visible);

    // The user, Wi-Fi and quit roads end the session within the call. The receiver's order has to
    // arrive through the socket, so only that case waits.
    switch (c.cause) {
    case Cause::User: view->connectSucceed_disconnectButton->click(); break;
    case Cause::ReceiverOrder:
        receive(R"({"disconnectClient":"N"})");
        ASSERT_TRUE(waitFor([&] { return delegate.ends == 1; }));
        break;
    case Cause::WifiLost: view->cast_disConnectOperator(); break;
    case Cause::Quit:
        // The quit road posts synchronously, then flushes what is queued.
        Platform::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
        SessionGlobals::flushPendingWrites(1.0);
        break;
    }
    EXPECT_EQ(delegate.ends, 1);
    EXPECT_TRUE(view->hasEnded());
    EXPECT_FALSE(VemoraGlobal::getIsConnected());
    EXPECT_FALSE(VemoraGlobal::getIsSupportMasterCon());
    const bool told = c.cause == Cause::ReceiverOrder;
    // The notice opened before the end must be gone in every case; what may be visible now is the
    // message about the receiver.
    EXPECT_EQ(notice->visible, told);
    if (told) {
        EXPECT_EQ(notice->current, "session_endedByReceiver");
        // The chosen device must still be known after the end, because its name goes into the
        // message in place of %@.
        ASSERT_TRUE(VemoraGlobal::getChoseDevice());
        ASSERT_FALSE(notice->texts.empty());
        EXPECT_EQ(notice->texts.back(),
                  Localized("Master_SessionEnded").replace("%@", VemoraGlobal::getChoseDevice()->mDevicename()));
    }
    EXPECT_FALSE(timers.isActive("masterConTimer"));
    EXPECT_FALSE(timers.isActive("directCastTimer"));
    EXPECT_TRUE(view->masterControl()->isClosed());
    EXPECT_TRUE(view->directCast()->isClosed());

    // A second end, from any road, does nothing.
    view->cast_disConnectOperator();
    Platform::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    receive(R"({"disconnectClient":"N"})");
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.ends, 1);
    // Counts over the whole history of notices, so a repeated message would be found even if it
    // had replaced the first.
    EXPECT_EQ(std::count(notice->identifiers.begin(), notice->identifiers.end(), "session_endedByReceiver"),
              told ? 1 : 0);

    if (c.goodbyeExpected) {
        ASSERT_TRUE(waitFor([&] { return master.count("disconnect") == 1; }));
        // Nothing may be written after the goodbye, and it carries no other key.
        EXPECT_EQ(master.jsonLines().last(), QJsonObject({{"disconnect", "N"}}));
    }
    // The connections close after their pending writes.
    ASSERT_TRUE(waitFor([&] { return SessionGlobals::getMasterConSocket()->isDisconnected(); }));
    ASSERT_TRUE(waitFor([&] { return SessionGlobals::getDirectCastSocket()->isDisconnected(); }));
    // Looked at only after both sockets have disconnected; earlier, a zero could merely mean that
    // a goodbye was still on its way.
    if (!c.goodbyeExpected) {
        EXPECT_EQ(master.count("disconnect"), 0);
    }
    // No heartbeat follows the end.
    EXPECT_FALSE(timers.fire("masterConTimer"));
}

// Only the receiver's own order expects no goodbye. The lambda makes the name the suffix of the
// test, so a failure reads as "wifi" or "quit" and not as an index.
INSTANTIATE_TEST_SUITE_P(Causes, SessionEndTest,
                         ::testing::Values(EndCase{"user", Cause::User, true},
                                           EndCase{"receiver", Cause::ReceiverOrder, false},
                                           EndCase{"wifi", Cause::WifiLost, true}, EndCase{"quit", Cause::Quit, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// With no master-control channel the goodbye is plain text on the control connection: the command,
// the client's name and an empty line. That connection is opened before the session so that it is
// ready when the button is clicked.
TEST_F(SessionTest, WithoutMasterControlTheGoodbyeGoesOnTheControlConnection)
{
    testsupport::RoomLinePort control;
    SessionGlobals::CreateSocket("127.0.0.1", control.port(), nullptr);
    ASSERT_TRUE(waitFor([&] { return control.connections() == 1; }));
    connect(0);
    EXPECT_EQ(view->masterControl(), nullptr);
    view->connectSucceed_disconnectButton->click();
    EXPECT_EQ(delegate.ends, 1);
    ASSERT_TRUE(waitFor([&] { return control.received().contains("sayByebye\r\nMac Test\r\n\r\n"); }));
}

TEST_F(SessionTest, CastSourceChoiceIsHiddenBeforeScreenCaptureVersions)
{
    // Stored before connecting so that the view is built with this version, and removed at the end
    // so that the override does not outlast the test.
    Platform::UserDefaults::standard().setString("osVersion", "10.13");
    connect();
    EXPECT_TRUE(view->connectSucceed_castSourceLabel->isHidden());
    EXPECT_TRUE(view->connectSucceed_castSourceButton->isHidden());
    Platform::UserDefaults::standard().removeObject("osVersion");
}

TEST_F(SessionTest, CastSourceChoiceShowsAndSleepStopsARunningCast)
{
    connect();
    EXPECT_FALSE(view->connectSucceed_castSourceLabel->isHidden());
    view->mirroring = true;
    VemoraGlobal::setIsCasting(true);
    Platform::NotificationCenter::defaultCenter().post(Platform::kDidWakeNotification);
    EXPECT_TRUE(VemoraGlobal::getIsCasting()); // waking changes nothing
    // The notification is handled before post returns, so the flag can be read on the next line.
    Platform::NotificationCenter::defaultCenter().post(Platform::kWillSleepNotification);
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
}
