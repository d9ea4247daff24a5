#include "SessionFixture.h"

#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Platform/AsyncSocket.h"
#include "Platform/UserDefaults.h"

#include <QLabel>

SessionTimerFactory ManualTimers::factory()
{
    return [this](const std::string &name) -> SessionTimerPtr {
        struct Timer : SessionTimer {
            std::shared_ptr<State> s;
            void startRepeating(double sec, std::function<void()> f) override { *s = {true, true, sec, std::move(f)}; }
            void startOneShot(double sec, std::function<void()> f) override { *s = {true, false, sec, std::move(f)}; }
            void stop() override { s->active = false; }
            bool isActive() const override { return s->active; }
        };
        auto t = std::make_unique<Timer>();
        t->s = std::make_shared<State>();
        timers[name] = t->s;
        return t;
    };
}

bool ManualTimers::fire(const std::string &name)
{
    auto it = timers.find(name);
    if (it == timers.end() || !it->second->active)
        return false;
    auto state = it->second;
    if (!state->repeating)
        state->active = false;
    auto callback = state->callback;
    callback();
    return true;
}

bool ManualTimers::isActive(const std::string &name) const
{
    auto it = timers.find(name);
    return it != timers.end() && it->second->active;
}

void SessionTest::SetUp()
{
    xdg = std::make_unique<testsupport::TempXdg>();
    VemoraGlobal::resetForTesting();
    Platform::UserDefaults::standard().setString("VemoraMacClientName", "Mac Test");
    Platform::UserDefaults::standard().setString("VemoraMacClientAutoAccept", "true");
    window = std::make_unique<MainWindow>();
    VemoraGlobal::setOnlyWindow(window.get());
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
    options.roomCamera = false;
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
    if (auto socket = VemoraGlobal::getMasterConSocket())
        socket->readData(-1, 0);
    master.send(jsonLine + "\n");
}

void SessionTest::settle()
{
    const QString marker = QStringLiteral("marker-%1").arg(++settleCount);
    receive(QStringLiteral(R"({"reportInfo":"N","deviceName":"%1","rotation":0})").arg(marker).toUtf8());
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_connectDeviceName->text() == marker; }));
}
