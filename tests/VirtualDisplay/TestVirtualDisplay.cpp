// The virtual extended display on a real X server: the dummy driver's spare
// output carries the display's mode during an extended cast, the pointer can
// enter it (also driven by reverse control), and it is released afterwards.
// Without a free output (Xvfb) the extended cast is refused with its message.
#include "FakeRoomReceiver.h"
#include "RemoteControlTestKit.h"

#include "App/VemoraGlobal.h"
#include "Platform/Accessibility.h"
#include "Platform/Localized.h"
#include "RemoteControl/RemoteController.h"
#include "TestSupport.h"
#include "VEVirtualExtendDisplay/VEVirtualExtendDisplay.h"
#include "ProcessRunner.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <sstream>

// X headers last: their macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using rctest::rec;

namespace {

struct Pointer {
    int x = -1, y = -1;
};

Pointer xdotoolLocation(const std::string &display)
{
    const std::string out = testsupport::runWithDisplay(display, {"xdotool", "getmouselocation"});
    Pointer p;
    if (std::sscanf(out.c_str(), "x:%d y:%d", &p.x, &p.y) != 2)
        return {};
    return p;
}

// The line of `xrandr` for an output ("DUMMY1 connected 2560x1600+1920+0 ...").
std::string xrandrLine(const std::string &display, const std::string &output)
{
    const std::string out = testsupport::runWithDisplay(display, {"xrandr"});
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(output + " ", 0) == 0)
            return line;
    return {};
}

std::string screenLine(const std::string &display)
{
    const std::string out = testsupport::runWithDisplay(display, {"xrandr"});
    return out.substr(0, out.find('\n'));
}

class VirtualDisplayXorgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        server = testsupport::XServer::startXorgDummy(&reason);
        if (!server)
            GTEST_SKIP() << "virtual-display tests under Xorg skipped: " << reason;
        rctest::useTempSettings();
    }
    std::unique_ptr<testsupport::XServer> server;
};

TEST_F(VirtualDisplayXorgTest, ExtendedCastCarriesTheModeAndReleasesTheOutput)
{
    const std::string before = screenLine(server->display());
    ASSERT_NE(before.find("current 1920 x 1080"), std::string::npos) << before;

    VEVirtualExtendDisplay vd(server->display());
    EXPECT_EQ(vd.getVEVirtualExtendDisplayId(), 0u);
    ASSERT_TRUE(vd.create(true)) << vd.lastError().toStdString();
    const std::uint32_t id = vd.getVEVirtualExtendDisplayId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(vd.create(true)); // a second create changes nothing
    EXPECT_EQ(vd.getVEVirtualExtendDisplayId(), id);

    // Frames wait for the enable notice, which arrives through the main queue.
    EXPECT_FALSE(VEVirtualExtendDisplay::isEnableGetFrame());
    EXPECT_TRUE(testsupport::waitUntil([] { return VEVirtualExtendDisplay::isEnableGetFrame(); }));

    const auto bounds = vd.bounds();
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->x, 1920);
    EXPECT_EQ(bounds->y, 0);
    EXPECT_EQ(bounds->width, 2560);
    EXPECT_EQ(bounds->height, 1600);
    const std::string line = xrandrLine(server->display(), "DUMMY1");
    EXPECT_NE(line.find("2560x1600+1920+0"), std::string::npos) << line;
    EXPECT_NE(screenLine(server->display()).find("current 4480 x 1600"), std::string::npos);

    // XTest to a point inside the display lands there (a real CRTC).
    {
        Display *dpy = XOpenDisplay(server->display().c_str());
        ASSERT_NE(dpy, nullptr);
        XTestFakeMotionEvent(dpy, -1, 3000, 900, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
    const Pointer p = xdotoolLocation(server->display());
    EXPECT_EQ(p.x, 3000);
    EXPECT_EQ(p.y, 900);

    vd.destory();
    EXPECT_EQ(vd.getVEVirtualExtendDisplayId(), 0u);
    EXPECT_FALSE(vd.isCreateSucceed());
    const std::string after = xrandrLine(server->display(), "DUMMY1");
    EXPECT_EQ(after.find("2560x1600+"), std::string::npos) << after;
    EXPECT_NE(screenLine(server->display()).find("current 1920 x 1080"), std::string::npos);
    EXPECT_EQ(testsupport::runWithDisplay(server->display(), {"xrandr"}).find("Didu Davozev Udidize"),
              std::string::npos)
        << "our modes are deleted";
    // The flag stays set after removal until the next create.
    EXPECT_TRUE(VEVirtualExtendDisplay::isEnableGetFrame());
    vd.destory(); // a second removal does nothing

    // The output is free again for the next cast.
    VEVirtualExtendDisplay again(server->display());
    EXPECT_FALSE(VEVirtualExtendDisplay::isEnableGetFrame());
    ASSERT_TRUE(again.create(true));
    EXPECT_TRUE(again.bounds().has_value());
}

TEST_F(VirtualDisplayXorgTest, ReverseControlDrivesThePointerOnTheExtendedDisplay)
{
    VEVirtualExtendDisplay vd(server->display());
    ASSERT_TRUE(vd.create(true));
    VemoraGlobal::setCastSourceType(1);
    VemoraGlobal::setVirtualDisplayID(vd.getVEVirtualExtendDisplayId());
    VemoraGlobal::setIsPauseCast(false);
    Platform::Accessibility::setRemoteControlConsent(true);

    testsupport::FakeRoomReceiver room{{.reverseControl = true}};

    testsupport::RoomLinePort &receiver = room.reverseControl();
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    RemoteController controller(device, receiver.port());
    std::string error;
    auto inj = Platform::createInputInjector(server->display(), &error);
    ASSERT_TRUE(inj) << error;
    controller.setInputInjector(std::move(inj));
    controller.startController();
    ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.connections() == 1; }));

    // The middle of the extended display: (1920 + 1280, 800).
    receiver.send(rec(8, 5500) + rec(9, 5500));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const Pointer p = xdotoolLocation(server->display());
        return p.x == 3200 && p.y == 800;
    }));
    VemoraGlobal::setCastSourceType(0);
    VemoraGlobal::setVirtualDisplayID(0);
}

TEST(VirtualDisplayXvfbTest, WithoutAFreeOutputTheExtendedCastIsRefused)
{
    std::string reason;
    auto server = testsupport::XServer::startXvfb(1280, 720, &reason);
    if (!server)
        GTEST_SKIP() << "Xvfb test skipped: " << reason;
    rctest::useTempSettings();

    VEVirtualExtendDisplay vd(server->display());
    EXPECT_FALSE(vd.create(true));
    EXPECT_EQ(vd.lastError(), Localized("VirtualDisplay_NoFreeOutput"));
    EXPECT_NE(vd.lastError(), QString("VirtualDisplay_NoFreeOutput")) << "the text is in the table";
    EXPECT_EQ(vd.getVEVirtualExtendDisplayId(), 0u);
    EXPECT_FALSE(vd.isCreateSucceed());
    vd.destory(); // nothing to remove

    EXPECT_FALSE(VEVirtualExtendDisplay::checkExtendedCastAvailable(server->display()));
}

} // namespace
