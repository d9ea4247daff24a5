#include "SessionFixture.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "Discovery/Device.h"
#include "Platform/AsyncSocket.h"
#include "Platform/SessionBackends.h"
#include "Platform/UserDefaults.h"

#include <QLabel>

void SessionTest::SetUp()
{
    xdg = std::make_unique<testsupport::TempXdg>();
    SessionGlobals::resetForTesting();
    Platform::UserDefaults::standard().setString("VemoraMacClientName", "Mac Test");
    Platform::UserDefaults::standard().setString("VemoraMacClientAutoAccept", "true");
    window = std::make_unique<MainWindow>();
    WindowGlobals::setOnlyWindow(window.get());
}

void SessionTest::TearDown()
{
    view.reset();
    QCoreApplication::processEvents();
    window.reset();
}

void SessionTest::connect(std::int64_t features)
{
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    device->setMDevicename("Room 1");
    device->setMServer_features(features);
    VemoraGlobal::setChoseDevice(device);
    ConnectSucceedOptions options;
    options.masterControlPort = master.port();
    options.directCastPort = direct.port();
    options.timers = timers.factory();
    options.notice = notice;
    options.startPing = false;
    options.cast.backends = Platform::SessionBackends::null(); // no X server or sound server
    options.roomCamera = false;
    // Sessions run in parallel: the file server takes any free port, unpublished.
    options.fileServerPort = 0;
    options.publishFileServer = false;
    view = std::make_unique<TestView>(nullptr, options);
    view->setConnectSucceedDelegate(&delegate);
    window->setContentView(view.get());
}

bool SessionTest::waitFor(const std::function<bool()> &pred, int ms)
{
    return testsupport::waitUntil(pred, std::chrono::milliseconds(ms));
}

void SessionTest::receive(const QByteArray &jsonLine)
{
    if (auto socket = SessionGlobals::getMasterConSocket())
        socket->readData(-1, 0);
    master.send(jsonLine + "\n");
}

void SessionTest::settle()
{
    const QString marker = QStringLiteral("marker-%1").arg(++settleCount);
    receive(QStringLiteral(R"({"reportInfo":"N","deviceName":"%1","rotation":0})").arg(marker).toUtf8());
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_connectDeviceName->text() == marker; }));
}
