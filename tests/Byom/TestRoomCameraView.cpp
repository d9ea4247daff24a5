// The connected view's room camera: the camera button against a scripted
// TCP 8700 receiver (what goes out, the images, the edition-0 notice), the
// state handler as a table, and the delayed stop of an ended session that
// leaves a newer session alone.
#include "FakeRoomPeer.h"

#include "App/VemoraGlobal.h"
#include "BYOM/Camera/CameraDrvInstaller/CastCamDrvInstaller.h"
#include "BYOM/Camera/Decoder/BYOMCameraDecoder.h"
#include "BYOM/Manager/BYOMManager.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Discovery/Device.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/SessionBackends.h"
#include "Platform/UserDefaults.h"

#include <RecordingNotice.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using testsupport::RecordingNotice;

// The predicate is polled until it holds or the time is up, and the result tells which. A
// predicate that is never true turns this into a fixed wait: the tests below use that, ignoring
// the result, to give unwanted traffic time to show up.
bool waitFor(const std::function<bool()> &pred, int ms = 5000)
{
    return testsupport::waitUntil(pred, std::chrono::milliseconds(ms));
}

// Keeps the order in which the peer got the requests, so tests can compare whole sequences.
std::vector<int> commandsOf(const std::vector<PeerRequest> &requests)
{
    std::vector<int> codes;
    for (const PeerRequest &r : requests) {
        const int code = headerValue(r.bytes, "Command");
        // Command 32 and values that are not positive are dropped: requests with 1, 32, 4 give {1,
        // 4}. Without this the exact sequences and counts below would depend on how many 32s had
        // gone out.
        if (code > 0 && code != 32)
            codes.push_back(code);
    }
    return codes;
}

// The tests share process-wide state: the chosen device, the BYOM manager and controller, and the
// stored settings. SetUp gives each test the same device and camera file; TearDown ends what a
// test left running, even when an ASSERT has returned early.
class RoomCameraView : public ::testing::Test {
protected:
    void SetUp() override
    {
        xdg = std::make_unique<testsupport::TempXdg>();
        auto device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        device->setMDevicename("Room 1");
        device->setMServer_features(0);
        VemoraGlobal::setChoseDevice(device);
        VemoraGlobal::setServerType(0);
        // The camera's pictures go to a file: the button's road needs no
        // kernel module on the test machine.
        Platform::UserDefaults::standard().setString("virtualCameraSink", sinkDir.filePath("camera.y4m"));
    }
    void TearDown() override
    {
        // A test may have reset the view already or ended its session, so both are checked before
        // disconnecting.
        if (view && !view->hasEnded())
            view->cast_disConnectOperator();
        view.reset();
        BYOMManager::getInstance()->stopBYOM();
        // The controller has to be idle before the camera is torn down and the picture file
        // setting is taken back, as these singletons outlive the fixture while sinkDir does not.
        ByomController::getInstance()->waitIdle();
        BYOMManager::getInstance()->teardownCam();
        Platform::UserDefaults::standard().setString("virtualCameraSink", QString());
        // Events still queued by the teardown run here, while the fixture's members exist.
        QCoreApplication::processEvents();
    }
    // Only the room camera port varies between tests: a fake peer's port, or a refused one when no
    // receiver should answer. The other connections always get a refused port.
    void makeView(std::uint16_t cameraPort)
    {
        ConnectSucceedOptions options;
        options.masterControlPort = refusedPort();
        options.directCastPort = refusedPort();
        // Shared ownership: the fixture keeps its own reference, so a test can read the recorded
        // notices whatever the view does with its copy.
        options.notice = notice;
        options.startPing = false;
        options.cast.backends = Platform::SessionBackends::null(); // no X server or sound server
        options.roomCameraPort = cameraPort;
        options.oldRoomCameraPort = refusedPort();
        view = std::make_unique<ConnectSucceedViewController>(nullptr, options);
    }
    // The button carries its image's name as its object name, so tests compare names and not
    // pixels.
    QString image() const { return view->connectSucceed_byomBtn->objectName(); }

    std::unique_ptr<testsupport::TempXdg> xdg;
    QTemporaryDir sinkDir;
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    std::unique_ptr<ConnectSucceedViewController> view;
};

const std::string kAllowPresent = "{\"byom_tx_avalible\":1,\"byom_rx_command\":\"byom_rx_allow\"}";

} // namespace

TEST_F(RoomCameraView, CameraButtonOpensAndClosesCameraAndMicrophoneAndEditionZeroSendsNothing)
{
    // Every request gets the same report, with the request's own CSeq echoed so that the reply
    // matches it.
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"), kAllowPresent)}};
    });
    makeView(peer.port());
    EXPECT_EQ(image(), "ic_camera_disable");
    EXPECT_FALSE(view->connectSucceed_byomBtn->isEnabled());
    // The first report: a camera, allowed.
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_byomBtn->isEnabled(); }));
    EXPECT_EQ(image(), "ic_camera_close");
    // The state goes with the image: 0 while the camera is available but off, 1 while it is on,
    // and -1 in the table below when the button is disabled.
    EXPECT_EQ(VemoraGlobal::getByomState(), 0);

    view->connectSucceed_byomBtn->click();
    EXPECT_EQ(image(), "ic_camera_open");
    EXPECT_EQ(VemoraGlobal::getByomState(), 1);
    // The click returns before the peer has seen anything, hence the wait. It accepts two or more
    // commands, and the comparison after it demands exactly 1 then 4.
    ASSERT_TRUE(waitFor([&] { return commandsOf(peer.requests()).size() >= 2; }));
    auto requests = peer.requests();
    EXPECT_EQ(commandsOf(requests), (std::vector<int>{1, 4}));
    for (const PeerRequest &r : requests) {
        if (headerValue(r.bytes, "Command") == 1) {
            // The match includes tabs, line breaks and field order, so a change in how the JSON is
            // laid out fails here too.
            EXPECT_NE(
                bodyOf(r.bytes).find("\"byom_tx_width\":\t1280,\n\t\"byom_tx_height\":\t720,\n\t\"byom_tx_fps\":\t30"),
                std::string::npos);
        }
        if (headerValue(r.bytes, "Command") == 4) {
            EXPECT_NE(bodyOf(r.bytes).find("\"byom_tx_sample\":\t44100,\n\t\"byom_tx_channel\":\t1"),
                      std::string::npos);
        }
    }
    ASSERT_TRUE(waitFor([] { return BYOMManager::getInstance()->isBYOMCameraRuning(); }));

    view->connectSucceed_byomBtn->click();
    EXPECT_EQ(image(), "ic_camera_close");
    EXPECT_EQ(VemoraGlobal::getByomState(), 0);
    ASSERT_TRUE(waitFor([&] { return commandsOf(peer.requests()).size() >= 5; }));
    // The peer's list is cumulative: 1 and 4 come from the opening click, 2, 8 and 64 from the
    // closing one, in that order.
    EXPECT_EQ(commandsOf(peer.requests()), (std::vector<int>{1, 4, 2, 8, 64}));

    // A basic-edition receiver: the notice, and nothing goes out.
    VemoraGlobal::setProVersionType(0);
    view->connectSucceed_byomBtn->click();
    ASSERT_FALSE(notice->identifiers.empty());
    EXPECT_EQ(notice->identifiers.back(), "forbid_basic_byom");
    EXPECT_EQ(image(), "ic_camera_close");
    // That nothing is sent cannot be waited for, so a fixed time passes and the count must still
    // be five.
    waitFor([] { return false; }, 400);
    EXPECT_EQ(commandsOf(peer.requests()).size(), 5u);
    // This global outlives the test and SetUp does not set it, so it is put back here.
    VemoraGlobal::setProVersionType(-1);
}

TEST_F(RoomCameraView, StateReportsAsATable)
{
    struct Report {
        std::int32_t allowed, available;
    };
    struct Case {
        const char *name;
        std::vector<Report> reports;
        const char *image;
        bool enabled;
        std::int64_t byomState;
        int restarts;
    };
    // Each report is {allowed, available}. A restart is expected when the camera count is 0 or -1,
    // but not for 5, which only disables the button. In "permission withdrawn" the third report,
    // {0, 1}, causes the one restart while the button stays enabled.
    const std::vector<Case> cases = {
        {"camera present", {{-1, 1}}, "ic_camera_close", true, 0, 0},
        {"no camera at the first report: one restart", {{-1, 0}}, "ic_camera_disable", false, -1, 1},
        {"the same report again changes nothing", {{-1, 0}, {-1, 0}}, "ic_camera_disable", false, -1, 1},
        {"allowed after present", {{-1, 1}, {1, 1}}, "ic_camera_close", true, 0, 0},
        {"permission withdrawn", {{-1, 1}, {1, 1}, {0, 1}}, "ic_camera_close", true, 0, 1},
        {"camera gone", {{-1, 1}, {1, 1}, {-1, -1}}, "ic_camera_disable", false, -1, 1},
        {"another number of cameras", {{-1, 5}}, "ic_camera_disable", false, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeView(refusedPort());
        // Reports are fed by hand: the engines' own are cut off.
        BYOMManager *byom = BYOMManager::getInstance();
        byom->setDelegate(nullptr);
        // Read after the view is built, so that only sessions started by the reports count as
        // restarts.
        const std::uint64_t startsBefore = byom->sessionsStarted();
        for (const Report &r : c.reports)
            view->byomStatusChangedEvent(ByomState{0, r.allowed, r.available, 0});
        const int restarts = static_cast<int>(byom->sessionsStarted() - startsBefore);
        EXPECT_EQ(image(), c.image);
        EXPECT_EQ(view->connectSucceed_byomBtn->isEnabled(), c.enabled);
        EXPECT_EQ(VemoraGlobal::getByomState(), c.byomState);
        EXPECT_EQ(restarts, c.restarts);
        // Each row ends its session completely, so the next one starts with a new view and an idle
        // controller.
        view->cast_disConnectOperator();
        view.reset();
        byom->stopBYOM();
        ByomController::getInstance()->waitIdle();
    }
}

TEST_F(RoomCameraView, TheDelayedStopOfAnEndedSessionLeavesANewerSessionRunning)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"), kAllowPresent)}};
    });
    makeView(peer.port());
    // The first session must really be connected before it ends, or its delayed stop would have
    // nothing to act on.
    ASSERT_TRUE(waitFor([&] { return peer.connectionsOpen() == 1; }));
    view->cast_disConnectOperator();
    view.reset();
    // Reconnected within the second.
    makeView(peer.port());
    ASSERT_TRUE(waitFor([&] { return peer.connectionsAccepted() == 2; }));
    // Longer than the one-second delay, so the old session's stop has come due before the checks.
    waitFor([] { return false; }, 1500);
    // Two connections were accepted in all; one still open means the old one closed and the new
    // one survived.
    EXPECT_EQ(peer.connectionsOpen(), 1) << "the new session's engine is still connected";
    EXPECT_EQ(ByomController::getInstance()->getControlType(), 1);
    EXPECT_EQ(BYOMManager::getInstance()->delegate(), view.get());
}

// Without a camera device (and no file for the pictures) the button stays
// off, nothing goes to the receiver, and the notice says what is missing.
TEST_F(RoomCameraView, WithoutACameraDeviceTheButtonStaysOffAndTheNoticeSaysWhy)
{
    Platform::UserDefaults::standard().setString("virtualCameraSink", QString());
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"), kAllowPresent)}};
    });
    makeView(peer.port());
    // The receiver reports an allowed camera, so what stops the click below is on this machine.
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_byomBtn->isEnabled(); }));
    BYOMManager *byom = BYOMManager::getInstance();

    struct Case {
        const char *name;
        bool modulePresent;
        int runnerStatus; // pkexec's exit status
        const char *text;
    };
    // The first row's runner would report success, yet the missing module decides the text. The
    // other two rows list the module and differ only in the runner's status.
    const Case cases[] = {
        {"module not installed", false, 0, "Byom_CameraModuleMissing"},
        {"loading failed", true, 1, "Byom_CameraLoadFailed"},
        {"loading refused at the prompt", true, 126, "Byom_CameraLoadRefused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root; // an empty sysfs: no video device
        const QString dep = root.filePath("modules.dep");
        {
            // The inner block closes the file, so its content is written out before the installer
            // is given the path.
            QFile f(dep);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            if (c.modulePresent)
                f.write("updates/dkms/v4l2loopback.ko.xz:\n");
        }
        RodoRavAdInstaller::Options o;
        o.sysfsRoot = root.path().toStdString();
        o.modulesDep = dep.toStdString();
        // Takes the place of the privileged command, so no prompt appears. For pkexec, 126 means
        // that the user dismissed the authentication dialog.
        o.runner = [&](const QString &, const QStringList &) { return c.runnerStatus; };
        auto installer = std::make_unique<RodoRavAdInstaller>(o);
        installer->installCamDrv(); // what the launch did
        BYOMCameraDecoder::Options d;
        // Installer and decoder look in the same empty directory, so a video device on the test
        // machine cannot change the result.
        d.sysfsRoot = o.sysfsRoot;
        d.devRoot = root.path().toStdString();
        byom->replaceCameraForTesting(std::move(installer), std::make_unique<BYOMCameraDecoder>(d));

        // Notices pile up over the rows, so each click is checked for exactly one more.
        const std::size_t before = notice->identifiers.size();
        view->connectSucceed_byomBtn->click();
        ASSERT_EQ(notice->identifiers.size(), before + 1);
        EXPECT_EQ(notice->identifiers.back(), "byom_no_virtual_camera");
        EXPECT_EQ(notice->texts.back(), Localized(c.text));
        EXPECT_TRUE(notice->texts.back().contains("v4l2loopback")) << notice->texts.back().toStdString();
        EXPECT_EQ(image(), "ic_camera_close");
        EXPECT_EQ(VemoraGlobal::getByomState(), 0);
        if (c.runnerStatus == 126) {
            auto shown = sharedNoticePresenter();
            shown->creatWarnWindow(notice->texts.back(), Localized("ConfirmButton"), "byom_no_virtual_camera");
            testsupport::screenshot("camera-notice");
            shown->close();
        }
    }
    waitFor([] { return false; }, 400);
    // Covers all three rows, since the one peer served them all.
    EXPECT_TRUE(commandsOf(peer.requests()).empty()) << "the camera was asked for without a device";
    EXPECT_FALSE(byom->isBYOMCameraRuning());
    Platform::UserDefaults::standard().removeObject(RodoRavAdInstaller::kRefusedKey);
    // The rows' installer and decoder point to temporary directories that are gone, and the runner
    // refers to this test's locals, so the manager gets ordinary ones back.
    byom->replaceCameraForTesting(CastCamDrvInstaller::makeForThisSystem(), std::make_unique<BYOMCameraDecoder>());
}

// Only the camera that cannot be used is struck through: an available camera
// that is off looks like a camera, as in use, only not in the active colour.
TEST(RoomCameraImages, OnlyTheUnavailableCameraIsStruckThrough)
{
    const std::pair<const char *, bool> images[] = {
        {"ic_camera_open", false}, {"ic_camera_close", false}, {"ic_camera_disable", true}};
    for (const auto &[name, struck] : images) {
        SCOPED_TRACE(name);
        const QImage image = Theme::icon(name).pixmap(96, 96).toImage();
        // Inside the body, beside the strike's line: the body's ink, or the
        // gap the strike cuts out of it.
        const QColor beside = image.pixelColor(42, 34);
        // QColor::rgb() leaves out the alpha, so opacity is tested separately: a transparent pixel
        // must not pass for the gap. The comparison works both ways: true is required for the
        // disabled image and false for the other two.
        EXPECT_EQ(beside.alpha() == 255 && beside.rgb() == Theme::kSurface.rgb(), struck)
            << beside.name().toStdString();
    }
}
