// The cast controller alone, with a fake client: the status codes the client
// reports, in sequences, against the state reached, the clients made and the
// window hooks called (restarts up to the limit, the give-up, the lost
// connection while connected and after the end, codes that change nothing, a
// restart ended by a lost connection), and codes of a replaced client.

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "ConnectSucceedView/CastController.h"
#include "Discovery/Device.h"
#include "Platform/SessionBackends.h"
#include "Rtsp/CastStatus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Never reports anything by itself: the test plays the receiver by calling report, which holds the
// callback the controller installed. The flags only record what the controller asked for.
class FakeClient final : public CastClient {
public:
    void setMonitorCallback(std::function<void(std::int32_t)> callback) override { report = std::move(callback); }
    void startMrror() override { started = true; }
    void stopMirror() override { stopped = true; }
    bool isBusy() const override { return started && !stopped; }
    void setMirrorPause(bool pause) override { paused = pause; }
    bool getPauseMark() const override { return paused; }
    void sendScreenChange() override {}

    // Empty until the controller sets its callback; calling an empty std::function throws
    // std::bad_function_call.
    std::function<void(std::int32_t)> report;
    bool started = false;
    bool stopped = false;
    bool paused = false;
};

// What the controller asked of the windows.
struct Calls {
    std::vector<long> reconnecting; // the attempts shown
    std::vector<bool> front;        // frontWindow(onlyWhenHidden)
    int connectedView = 0;
    int closeReconnecting = 0;
    int minimize = 0;
    int clientsMade = 0;
};

// Wires one controller to hooks that only count into calls. GoogleTest runs SetUp and TearDown
// once around each test, and StatusSequences also calls them by hand for each case, so both must
// bear being repeated.
class CastControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionGlobals::resetForTesting();
        device->setMHostIp("127.0.0.1");
    }
    void TearDown() override
    {
        // The restart count is process-wide: the end of the connection clears it.
        if (cast)
            cast->stop(CastController::StopReason::ConnectionEnd);
        // The hooks capture this and write to calls, which is declared after cast and so would be
        // destroyed before it. Dropping the controller here keeps the hooks from outliving their
        // counters. It also leaves cast null, so a second TearDown skips the stop.
        cast.reset();
        QCoreApplication::processEvents(); // dropped clients go
    }
    void makeController()
    {
        CastOptions options;
        options.backends = Platform::SessionBackends::null(); // no display hold or sound server
        CastController::Hooks hooks;
        hooks.showConnectedView = [this] { ++calls.connectedView; };
        hooks.showReconnecting = [this](long attempt) { calls.reconnecting.push_back(attempt); };
        hooks.closeReconnecting = [this] { ++calls.closeReconnecting; };
        hooks.frontWindow = [this](bool onlyWhenHidden) { calls.front.push_back(onlyWhenHidden); };
        hooks.minimizeWindow = [this] { ++calls.minimize; };
        // Stands in for the window's part in a restart: the controller asks for it, and the same
        // device is started again, which makes the next client.
        hooks.startAgain = [this] { cast->start(device); };
        cast =
            std::make_unique<CastController>(options, std::move(hooks), [this](const DevicePtr &, const CastOptions &) {
                ++calls.clientsMade;
                return std::make_unique<FakeClient>();
            });
    }
    // The cast is valid because the factory above makes nothing but FakeClient. Null when the
    // controller holds no client.
    FakeClient *client() const { return static_cast<FakeClient *>(cast->client()); }

    DevicePtr device = std::make_shared<Device>();
    std::unique_ptr<CastController> cast;
    Calls calls;
};

} // namespace

// Every case gets a fresh controller, has its codes reported one after another, and is then
// compared as a whole. No events are processed between the codes and the checks, so a restart must
// have made its new client by the time report returns.
TEST_F(CastControllerTest, StatusSequences)
{
    using State = CastController::State;
    constexpr std::int32_t ok = MIRROR_SOCKET_CONNECT_SUCCESS, lost = MIRROR_SOCKET_CONNECT_FAILED,
                           timeout = MIRROR_SOCKET_CLOSE_BY_TIMEOUT, exited = MIRROR_SOCKET_CLOSE_BY_SERVEREXIT,
                           heartbeat = MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT;
    struct Case {
        const char *name;
        std::vector<std::int32_t> codes;
        bool connecting; // the connection to the receiver is up
        State state;
        bool hasClient;
        // Filled by position in the order of the Calls fields: attempts, front, connectedView,
        // closeReconnecting, minimize, clientsMade.
        Calls expected;
    };
    // In the give-up case five failures each show an attempt and make a client, so 1 + 5 = 6
    // clients. The sixth failure makes none, and leaves no client either. Each restart fronts the
    // window once, so five of the seven front calls belong to restarts and two to giving up. A
    // lost connection also ends Idle but keeps its client, and fronts with true instead of false.
    const std::vector<Case> cases = {
        {"connected", {ok}, true, State::Casting, true, {{}, {}, 0, 1, 1, 1}},
        {"connect time-out restarts", {timeout}, true, State::Restarting, true, {{1}, {false}, 0, 0, 0, 2}},
        {"heartbeat failure restarts", {heartbeat}, true, State::Restarting, true, {{1}, {false}, 0, 0, 0, 2}},
        {"a restart that connects casts again", {timeout, ok}, true, State::Casting, true, {{1}, {false}, 0, 1, 1, 2}},
        {"two restarts, then connected",
         {timeout, heartbeat, ok},
         true,
         State::Casting,
         true,
         {{1, 2}, {false, false}, 0, 1, 1, 3}},
        {"the sixth failure gives up",
         {timeout, timeout, heartbeat, timeout, timeout, timeout},
         true,
         State::Idle,
         false,
         {{1, 2, 3, 4, 5}, {false, false, false, false, false, false, false}, 1, 1, 0, 6}},
        {"lost while connected ends the cast", {ok, lost}, true, State::Idle, true, {{}, {true}, 1, 2, 1, 1}},
        {"lost after the end changes nothing", {lost}, false, State::Casting, true, {{}, {}, 0, 0, 0, 1}},
        {"receiver exit changes nothing", {exited}, true, State::Casting, true, {{}, {}, 0, 0, 0, 1}},
        {"unknown code changes nothing", {42, -2}, true, State::Casting, true, {{}, {}, 0, 0, 0, 1}},
        {"lost during a restart ends it", {timeout, lost}, true, State::Idle, true, {{1}, {false, true}, 1, 1, 0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // TearDown of the previous case stops a cast while the hooks are still attached, so its
        // calls must not count here.
        calls = {};
        // Set after SetUp, so that the reset of the globals cannot overwrite it, and before the
        // first code is reported.
        VemoraGlobal::setIsConnecting(c.connecting);
        makeController();
        cast->start(device);
        ASSERT_EQ(cast->state(), State::Casting);
        for (std::int32_t code : c.codes) {
            // Looked up again for each code, since a restart replaces the client and codes must
            // come from the current one. The assertion stops a sequence that goes on after the
            // client is gone.
            ASSERT_TRUE(client());
            client()->report(code);
        }
        EXPECT_EQ(cast->state(), c.state);
        EXPECT_EQ(cast->client() != nullptr, c.hasClient);
        EXPECT_EQ(calls.reconnecting, c.expected.reconnecting);
        EXPECT_EQ(calls.front, c.expected.front);
        EXPECT_EQ(calls.connectedView, c.expected.connectedView);
        EXPECT_EQ(calls.closeReconnecting, c.expected.closeReconnecting);
        EXPECT_EQ(calls.minimize, c.expected.minimize);
        EXPECT_EQ(calls.clientsMade, c.expected.clientsMade);
        // Restarting while a restart is under way; never after a stop or a connect.
        EXPECT_EQ(VemoraGlobal::getIsRecasting(), c.state == State::Restarting);
        // The count equals the attempts shown only while restarting: {timeout} leaves 1, but
        // {timeout, ok} leaves 0 although one attempt was shown.
        EXPECT_EQ(CastController::recastCount(),
                  c.state == State::Restarting ? int(c.expected.reconnecting.size()) : 0);
        // A restart still counts as casting; only Idle clears the flag.
        EXPECT_EQ(VemoraGlobal::getIsCasting(), c.state != State::Idle);
        TearDown();
    }
}

TEST_F(CastControllerTest, CodesOfAReplacedOrStoppedClientAreDropped)
{
    VemoraGlobal::setIsConnecting(true);
    makeController();
    cast->start(device);
    // A copy of the callback, because the next start replaces the client that holds the original.
    const auto firstReport = client()->report;
    cast->start(device); // a new cast replaces the first client
    firstReport(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
    firstReport(MIRROR_SOCKET_CONNECT_FAILED);
    EXPECT_EQ(cast->state(), CastController::State::Casting);
    EXPECT_TRUE(calls.reconnecting.empty());
    // Replacing a client is not the end of a cast, so the connected view must not appear; the stop
    // by the user below shows it once.
    EXPECT_EQ(calls.connectedView, 0);

    const auto secondReport = client()->report;
    cast->stop(CastController::StopReason::User);
    EXPECT_EQ(calls.connectedView, 1);
    EXPECT_TRUE(client()->stopped); // kept, stopped
    secondReport(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
    EXPECT_TRUE(calls.reconnecting.empty());
    // Both clients come from the two explicit starts, so neither late time-out led to a restart.
    EXPECT_EQ(calls.clientsMade, 2);
}
