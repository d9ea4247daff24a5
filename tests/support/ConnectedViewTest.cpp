/*
 * Prepares the state a connected view expects and builds session options that lead it to the fake
 * room's ports. A suite calls chooseReceiver(), makes its view from sessionOptions() and passes it
 * to show(). The view uses the fixture's delegate and window, so it has to be gone before TearDown
 * destroys the window.
 */
#include "ConnectedViewTest.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "Discovery/Device.h"
#include "Platform/SessionBackends.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>

namespace testsupport {

void ConnectedViewTest::SetUp()
{
    // Comes first, so that the settings written below land in the throw-away folders.
    xdg = std::make_unique<TempXdg>();
    SessionGlobals::resetForTesting();
    Platform::UserDefaults::standard().setString("VemoraMacClientName", "Mac Test");
    Platform::UserDefaults::standard().setString("VemoraMacClientAutoAccept", "true");
    window = std::make_unique<MainWindow>();
    WindowGlobals::setOnlyWindow(window.get());
}

void ConnectedViewTest::TearDown()
{
    // Delivers events still queued while the window exists.
    QCoreApplication::processEvents();
    window.reset();
}

void ConnectedViewTest::chooseReceiver(std::int64_t features)
{
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    device->setMDevicename("Room 1");
    device->setMServer_features(features);
    VemoraGlobal::setChoseDevice(device);
}

ConnectSucceedOptions ConnectedViewTest::sessionOptions()
{
    ConnectSucceedOptions options;
    options.masterControlPort = master.port();
    options.directCastPort = direct.port();
    options.timers = timers.factory();
    // Shared with the fixture, so a test can read what the session recorded.
    options.notice = notice;
    options.startPing = false;
    options.cast.backends = Platform::SessionBackends::null(); // no X server or sound server
    options.roomCamera = false;
    options.fileServerPort = 0;
    options.publishFileServer = false;
    return options;
}

void ConnectedViewTest::show(ConnectSucceedViewController &view)
{
    view.setConnectSucceedDelegate(&delegate);
    window->setContentView(&view);
}

bool ConnectedViewTest::waitFor(const std::function<bool()> &pred, int ms)
{
    return waitUntil(pred, std::chrono::milliseconds(ms));
}

} // namespace testsupport
