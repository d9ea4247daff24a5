// The cast road of the connected view against fake receivers on 127.0.0.1:
// RTSP and video (testsupport::RoomCastPorts), reverse control (a listening
// port), the session's master-control and direct-cast ports. The sessions'
// backends are the null ones, with a "Speakers" and a "ZudaVorov" sound
// output kept in memory. The heartbeat runs on driven time.

#include "ConnectedViewTest.h"
#include "FakeRoomReceiver.h"
#include "NullBackends.h"
#include "SilentPort.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "CastView/CastSourceWindowController.h"
#include "CastView/CastViewController.h"
#include "CastView/KeyboardReqWindow.h"
#include "ConnectSucceedView/CastController.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"
#include "Others/FlatButton.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Privacy.h"
#include "Platform/UserDefaults.h"
#include "Rtsp/RTSPClient.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::RtspRequest;

namespace {

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

class CastControl : public testsupport::ConnectedViewTest {
protected:
    CastControl() : ConnectedViewTest({.masterControl = true, .directCast = true, .cast = true}) {}
    void SetUp() override
    {
        ConnectedViewTest::SetUp();
        VemoraGlobal::setIsConnecting(true);
        // No X server here: the cast's conversation is tested, not its capture.
        Platform::Privacy::setScreenRecordingGrantedForTesting(true);
        window->show();
        reverse.listen(QHostAddress::LocalHost, 0);
        // The quit road's restore goes to the same outputs as the cast's switch.
        testsupport::useHostBackends(backends);
    }
    void TearDown() override
    {
        view.reset();
        testsupport::waitUntil([] { return false; }, 50ms); // stopped clients finish
        ReconnectingWindowController::sharedReconnectingWindow()->close();
        ConnectedViewTest::TearDown();
        VemoraGlobal::setIsConnecting(false);
        Platform::Privacy::setScreenRecordingGrantedForTesting(std::nullopt);
        testsupport::useHostBackends(Platform::SessionBackends::null());
    }

    // A connected view for a receiver with this feature word.
    void connect(std::int64_t features, quint16 rtspPort, double connectTimeout = 0.4)
    {
        chooseReceiver(features);
        ConnectSucceedOptions options = sessionOptions();
        options.cast.rtspPort = rtspPort;
        options.cast.videoPort = rx.videoPort();
        options.cast.remoteControlPort = reverse.serverPort();
        options.cast.systemAudioPort = freeUdpPort();
        options.cast.heartbeatInterval = 0.1;
        options.cast.timers = timers.factory();
        options.cast.clock = timers.clock();
        options.cast.backends = backends;
        options.cast.rtspConnectTimeout = connectTimeout;
        options.cast.videoConnectTimeout = 0.4;
        options.cast.screenInputRoad = false;
        options.cast.displayName = ":none"; // no capture: the conversation is what counts here
        view = std::make_unique<ConnectSucceedViewController>(nullptr, options);
        window->setContentView(view.get());
    }

    std::string defaultOutput() const { return outputs->defaultOutput(); }
    // Heartbeat ticks by hand until the predicate holds: each tick waits for
    // its OPTIONS to reach the receiver (answered or not, as the receiver's
    // policy says) before the next, so a busy machine never misses a beat.
    bool beatUntil(const std::function<bool()> &done, int ticks = 40)
    {
        for (int i = 0; i < ticks; ++i) {
            if (done())
                return true;
            // The heartbeat starts once the cast is set up (and again after a restart).
            if (!testsupport::waitUntil([&] { return timers.isActive("rtspHeartbeatTimer") || done(); }, 5s))
                return false;
            if (done())
                return true;
            const std::size_t before = rx.requestsOf("OPTIONS").size();
            timers.fire("rtspHeartbeatTimer");
            testsupport::waitUntil([&] { return rx.requestsOf("OPTIONS").size() > before || done(); }, 3s);
        }
        return done();
    }
    bool castRunning()
    {
        return beatUntil([&] { return rx.requestsOf("OPTIONS").size() >= 2; });
    }
    static ReconnectingWindowController *reconnecting()
    {
        return ReconnectingWindowController::sharedReconnectingWindow();
    }

    std::shared_ptr<testsupport::RememberedOutputs> outputs =
        std::make_shared<testsupport::RememberedOutputs>(std::vector<std::string>{"Speakers", "ZudaVorov"});
    Platform::SessionBackendsPtr backends = testsupport::nullBackends(outputs);
    testsupport::RoomCastPorts &rx = room.cast();
    QTcpServer reverse;
    std::unique_ptr<ConnectSucceedViewController> view;
};

TEST_F(CastControl, StartPauseResumeAspectAndStopRestoreTheOutput)
{
    connect(0, rx.rtspPort());
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(castRunning());
    ASSERT_NE(view->castViewController(), nullptr);
    CastViewController *panel = view->castViewController();
    EXPECT_TRUE(view->isMirroring());
    EXPECT_TRUE(view->isCast());
    EXPECT_TRUE(VemoraGlobal::getIsCasting());
    EXPECT_EQ(window->contentView(), panel);
    EXPECT_EQ(defaultOutput(), "ZudaVorov");
    EXPECT_EQ(VemoraGlobal::getDefaultAudioName(), "Speakers");
    // Status 0 closes no window and counts no restart.
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_EQ(ConnectSucceedViewController::recastCount(), 0);

    // Pause: reverse input stops at the click, the picture once the window is down.
    window->showNormal();
    panel->cast_pauseButtonClickAction();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(view->mRtspClient()->getPauseMark());
    EXPECT_TRUE(VemoraGlobal::getIsPauseCast());
    EXPECT_TRUE(panel->isPaused());
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->mRtspClient()->getPauseMark(); }, 3s));
    EXPECT_FALSE(panel->isClickPauseCast());
    // Resume at once.
    panel->cast_pauseButtonClickAction();
    EXPECT_FALSE(VemoraGlobal::getIsPauseCast());
    EXPECT_FALSE(view->mRtspClient()->getPauseMark());

    // The aspect setting changed: SET_PARAMETER on the running cast.
    Platform::NotificationCenter::defaultCenter().post("changeAspectAtCasting");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("SET_PARAMETER").size() == 1; }, 3s));

    // Stop from the panel: TEARDOWN, the output back, the connected view.
    panel->cast_stopButtonClickAction();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("TEARDOWN").size() == 1 && !rx.rtspOpen(); }, 3s));
    EXPECT_FALSE(view->isMirroring());
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
    EXPECT_FALSE(VemoraGlobal::getIsPauseCast());
    EXPECT_EQ(window->contentView(), view.get());
    EXPECT_EQ(defaultOutput(), "Speakers");
    // Given back already: the quit road has nothing left to restore.
    EXPECT_TRUE(VemoraGlobal::getDefaultAudioName().isEmpty());
    EXPECT_EQ(rx.rtspConnections, 1);
}

TEST_F(CastControl, SilentReceiverIsRetriedFiveTimesThenTheConnectedViewComesBack)
{
    testsupport::SilentPort silent;
    connect(0, silent.port(), 0.2);
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(view->isCast());
    // Each restart is shown as attempt n of 5, with its own button identifier.
    for (int n = 1; n <= 5; ++n) {
        const QString id = QString("%1_reconnect").arg(n);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return reconnecting()->reconnecting_cancelButton->objectName() == id && reconnecting()->isVisible();
            },
            5s))
            << n;
        EXPECT_EQ(reconnecting()->reconnecting_tipContext->text(),
                  QString("The cast was interrupted. Reconnecting (attempt %1 of 5)...").arg(n));
        EXPECT_EQ(reconnecting()->reconnecting_cancelButton->text(), "Cancel");
        EXPECT_TRUE(VemoraGlobal::getIsRecasting());
    }
    // The sixth time-out gives up.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !reconnecting()->isVisible() && !VemoraGlobal::getIsRecasting(); }, 5s));
    EXPECT_EQ(ConnectSucceedViewController::recastCount(), 0);
    EXPECT_FALSE(view->isCast());
    EXPECT_EQ(view->mRtspClient(), nullptr);
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
    EXPECT_EQ(window->contentView(), view.get());
    EXPECT_EQ(defaultOutput(), "Speakers");
}

TEST_F(CastControl, CancelInTheReconnectingWindowGivesUpAtOnce)
{
    testsupport::SilentPort silent;
    connect(0, silent.port(), 0.3);
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reconnecting()->isVisible(); }, 5s));
    EXPECT_EQ(reconnecting()->reconnecting_cancelButton->objectName(), "1_reconnect");
    reconnecting()->reconnecting_cancelButton->click();
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(VemoraGlobal::getIsRecasting());
    EXPECT_EQ(ConnectSucceedViewController::recastCount(), 0);
    EXPECT_EQ(view->mRtspClient(), nullptr);
    EXPECT_EQ(window->contentView(), view.get());
    // Nothing restarts afterwards: not on the heartbeat (driven), nor on the
    // connect time-out (the socket's own timer: wall clock).
    timers.advance(2.0);
    testsupport::waitUntil([] { return false; }, 800ms);
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
}

TEST_F(CastControl, HeartbeatFailureRestartsAndTheNewConnectionResetsTheCount)
{
    // The first connection's OPTIONS go unanswered; later ones are answered.
    rx.setPolicy([this](const RtspRequest &r) -> std::optional<QByteArray> {
        if (r.method == "OPTIONS" && rx.rtspConnections == 1)
            return std::nullopt;
        return rx.defaultReply(r);
    });
    connect(0, rx.rtspPort());
    view->connectSucceed_castButtonClickAction();
    // Unanswered beats past the limit end the first connection.
    ASSERT_TRUE(beatUntil([&] { return rx.rtspConnections == 2; }));
    EXPECT_EQ(reconnecting()->reconnecting_cancelButton->objectName(), "1_reconnect");
    // Status 0 of the new connection closes the window and resets the count.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reconnecting()->isVisible(); }, 5s));
    EXPECT_EQ(ConnectSucceedViewController::recastCount(), 0);
    EXPECT_FALSE(VemoraGlobal::getIsRecasting());
    ASSERT_TRUE(beatUntil([&] { return rx.requestsOf("OPTIONS").size() >= 10 && view->isMirroring(); }));
    EXPECT_TRUE(VemoraGlobal::getIsCasting());
}

TEST_F(CastControl, LostConnectionEndsTheCastWithoutRestart)
{
    connect(0, rx.rtspPort());
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(castRunning());
    rx.closeRtsp();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !VemoraGlobal::getIsCasting(); }, 5s));
    EXPECT_FALSE(view->isCast());
    EXPECT_EQ(window->contentView(), view.get());
    EXPECT_FALSE(reconnecting()->isVisible());
    // Nothing restarts: heartbeats are due (driven) and a late socket report
    // would come within the wait (wall clock).
    timers.advance(2.0);
    testsupport::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(rx.rtspConnections, 1);
}

TEST_F(CastControl, ReceiverStartsWith768AndStopsWith769)
{
    connect(0, rx.rtspPort()); // no master control: the direct-cast channel runs alone
    ASSERT_TRUE(testsupport::waitUntil([&] { return direct.connections() == 1; }));
    // The first read belongs to the line reader; the first heartbeat's answer uses it up.
    ASSERT_TRUE(timers.fire("directCastTimer"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return direct.received().contains("CSeq"); }));
    direct.send("RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n");
    testsupport::waitUntil([] { return false; }, 200ms); // the answer crosses the socket

    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"command\":768}");
    ASSERT_TRUE(castRunning());
    ASSERT_NE(view->castViewController(), nullptr);
    EXPECT_EQ(window->contentView(), view->castViewController());
    EXPECT_EQ(defaultOutput(), "ZudaVorov");

    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"command\":769}");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("TEARDOWN").size() == 1; }, 5s));
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
    EXPECT_EQ(window->contentView(), view.get());
    EXPECT_EQ(defaultOutput(), "Speakers");
}

TEST_F(CastControl, TheEndOfTheConnectionDuringARestartStopsEverything)
{
    testsupport::SilentPort silent;
    connect(0, silent.port(), 0.3);
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reconnecting()->isVisible(); }, 5s));
    view->cast_disConnectOperator();
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_EQ(view->mRtspClient(), nullptr);
    // Nothing restarts: not on the heartbeat (driven), nor on the connect
    // time-out (the socket's own timer: wall clock).
    timers.advance(2.0);
    testsupport::waitUntil([] { return false; }, 800ms);
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
}

TEST_F(CastControl, TheCastStateFollowsTheRestartsAndTheStop)
{
    testsupport::SilentPort silent;
    connect(0, silent.port(), 0.3);
    view->connectSucceed_castButtonClickAction();
    const CastController *cast = view->castController();
    EXPECT_EQ(cast->state(), CastController::State::Casting);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reconnecting()->isVisible(); }, 5s));
    EXPECT_EQ(cast->state(), CastController::State::Restarting);
    EXPECT_TRUE(view->isCast());
    reconnecting()->reconnecting_cancelButton->click();
    EXPECT_EQ(cast->state(), CastController::State::Idle);
    EXPECT_FALSE(view->isCast());
    EXPECT_FALSE(view->isDisplayKeptAwake());
}

TEST_F(CastControl, DroppingTheViewDuringACastGivesTheOutputBackAndEndsTheCast)
{
    connect(0, rx.rtspPort());
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(castRunning());
    EXPECT_EQ(defaultOutput(), "ZudaVorov");
    view.reset();
    EXPECT_EQ(defaultOutput(), "Speakers");
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("TEARDOWN").size() == 1; }, 3s));
}

// ---- The panel's own behaviour ------------------------------------------------------

class RecordingOperator : public CastOperator {
public:
    void cast_pauseCastOperator() override { calls.push_back("pause"); }
    void cast_stopCastOperator() override { calls.push_back("stop"); }
    void cast_fullScreenOperator() override { calls.push_back("fullScreen"); }
    void cast_filzAdoveOperator() override { calls.push_back("filzAdove"); }
    void cast_byomBtnClickOperator() override { calls.push_back("byom"); }
    void cast_disConnectOperator() override { calls.push_back("disconnect"); }
    std::vector<std::string> calls;
};

TEST_F(CastControl, PanelButtonsReachTheirOperators)
{
    CastViewController panel;
    RecordingOperator op;
    panel.setCastDelegate(&op);
    panel.cast_stopButton->click();
    panel.cast_disconnectButton->click();
    panel.cast_fullScreenButton->click();
    panel.cast_filzAdoveButton->click();
    VemoraGlobal::setByomState(0);
    CastViewController panel2;
    panel2.setCastDelegate(&op);
    EXPECT_TRUE(panel2.cast_byomBtn->isEnabled());
    panel2.cast_byomBtn->click();
    EXPECT_EQ(op.calls, (std::vector<std::string>{"stop", "disconnect", "fullScreen", "filzAdove", "byom"}));
    // In the waiting room the pause only asks (and is refused there).
    VemoraGlobal::setIsWaitingRoomState(true);
    op.calls.clear();
    panel.cast_pauseButtonClickAction();
    EXPECT_EQ(op.calls, std::vector<std::string>{"pause"});
    EXPECT_FALSE(panel.isPaused());
    EXPECT_FALSE(VemoraGlobal::getIsPauseCast());
    VemoraGlobal::setIsWaitingRoomState(false);
}

TEST_F(CastControl, KeyboardRequestWithoutOnScreenKeyboardShowsTheTipOnce)
{
    CastViewController panel;
    Platform::NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel.keybodWindows() != nullptr; }, 3s));
    QPointer<KeyboardReqWindow> first = panel.keybodWindows();
    EXPECT_TRUE(first->isVisible());
    // A second request replaces the tip.
    panel.toggleKeyboardViewer();
    testsupport::waitUntil([&] { return first.isNull(); }, 2s);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(panel.keybodWindows(), nullptr);
    // "Never show" is stored by the open button.
    panel.keybodWindows()->cbShow->setChecked(true);
    panel.keybodWindows()->btnOpen->click();
    EXPECT_EQ(Platform::UserDefaults::standard().integerForKey("veShowKbodTip"), 1);
    testsupport::waitUntil([&] { return panel.keybodWindows() == nullptr; }, 2s);
    panel.toggleKeyboardViewer();
    EXPECT_EQ(panel.keybodWindows(), nullptr);
}

TEST_F(CastControl, CastSourcePopupChangesOnlyOnTheOtherRow)
{
    CastSourceWindowController *popup = CastSourceWindowController::sharedCastSourceWindow();
    int posts = 0;
    Platform::NotificationCenter::defaultCenter().addObserver("castSourceChanged", this,
                                                              [&](const Platform::Notification &) { ++posts; });
    VemoraGlobal::setCastSourceType(0);
    popup->showPack();
    EXPECT_TRUE(popup->desktopItemViewController->isSelected());
    popup->mouseUpAction("castSource_desktop"); // already the source
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(posts, 0);
    popup->mouseUpAction("castSource_extend");
    EXPECT_EQ(VemoraGlobal::getCastSourceType(), 1);
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->hasEventMonitor());
    popup->showPack();
    popup->showPack(); // no second monitor
    EXPECT_TRUE(popup->extendItemViewController->isSelected());
    popup->close();
    EXPECT_FALSE(popup->hasEventMonitor());
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    VemoraGlobal::setCastSourceType(0);
}

TEST_F(CastControl, ReconnectingCancelWithoutDelegateOnlyCloses)
{
    ReconnectingWindowController *w = reconnecting();
    w->setReconnectingWindowDelegate(nullptr);
    w->show();
    w->reconnecting_cancelButtonClickAction();
    EXPECT_FALSE(w->isVisible());
}

// Screenshots for a look by eye: the in-cast panel and the reconnecting window.
TEST_F(CastControl, Screenshots)
{
    QDir().mkpath(CAST_CONTROL_SHOTS_DIR);
    auto device = std::make_shared<Device>();
    device->setMHostIp("192.168.1.20");
    device->setMDevicename("Meeting Room 4");
    VemoraGlobal::setChoseDevice(device);
    VemoraGlobal::setIsSupportMasterCon(true);
    VemoraGlobal::setByomState(1);
    CastViewController panel;
    panel.resize(480, 360);
    panel.show();
    EXPECT_TRUE(panel.grab().save(CAST_CONTROL_SHOTS_DIR "/cast_panel.png"));
    panel.cast_pauseButtonClickAction();
    EXPECT_TRUE(panel.grab().save(CAST_CONTROL_SHOTS_DIR "/cast_panel_paused.png"));

    connect(0, rx.rtspPort());
    view->creatReconnectingWindow(2);
    ReconnectingWindowController *w = reconnecting();
    EXPECT_TRUE(w->grab().save(CAST_CONTROL_SHOTS_DIR "/reconnecting.png"));
    w->close();

    CastSourceWindowController *popup = CastSourceWindowController::sharedCastSourceWindow();
    VemoraGlobal::setCastSourceType(0);
    popup->showPack();
    EXPECT_TRUE(popup->grab().save(CAST_CONTROL_SHOTS_DIR "/cast_source.png"));
    popup->close();
    panel.showKbodWindow();
    EXPECT_TRUE(panel.keybodWindows()->grab().save(CAST_CONTROL_SHOTS_DIR "/keyboard_tip.png"));
    panel.keybodWindows()->close();
}

} // namespace
