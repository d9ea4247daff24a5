// The room-camera control engines against a scripted receiver on loopback:
// the exact bytes of the TCP 8700 protocol, its permission flow, time-outs
// and reconnects; the TCP 8600 texts and availability table; the
// controller's fall-back and its switches under repeated starts.
#include "BYOM/Control/ByomController.h"
#include "BYOM/Control/NewControl/ByomThread.h"
#include "BYOM/Control/OldControl/ByomMonitor.h"
#include "FakeRoomPeer.h"
#include "Platform/ThreadName.h"
#include "Poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <pthread.h>

using namespace std::chrono;
using testsupport::pollUntil;

namespace {

class StateRecorder {
public:
    static void callback(ByomState s, void *ctx) { static_cast<StateRecorder *>(ctx)->add(s); }
    void add(ByomState s)
    {
        {
            std::lock_guard lock(m_lock);
            m_states.push_back(s);
        }
        m_changed.notify_all();
    }
    std::vector<ByomState> states()
    {
        std::lock_guard lock(m_lock);
        return m_states;
    }
    bool waitFor(std::function<bool(const ByomState &)> match, int timeoutMs = 5000)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, milliseconds(timeoutMs), [&] {
            for (const ByomState &s : m_states)
                if (match(s))
                    return true;
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ByomState> m_states;
};

ByomThread::Options fastOptions(std::uint16_t port, int timeoutMs = 3000)
{
    ByomThread::Options o;
    o.port = port;
    o.timeoutMs = timeoutMs;
    return o;
}

std::vector<int> commandsOf(const std::vector<PeerRequest> &requests)
{
    std::vector<int> codes;
    for (const PeerRequest &r : requests)
        codes.push_back(r.bytes.rfind("OPTIONS", 0) == 0 ? 0 : headerValue(r.bytes, "Command"));
    return codes;
}

// Driven milliseconds for an engine or the controller, and the looks one of
// their threads (by its label) takes at them: a look after the clock moved
// shows what that thread has seen of it, without waiting a fixed time.
class HandClock {
public:
    explicit HandClock(const char *readerLabel) : m_reader(Platform::kernelThreadName(readerLabel)) {}
    byom::Clock clock()
    {
        return [this] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (name == m_reader)
                ++m_looks;
            return now.load();
        };
    }
    // Waits for n more looks of the reader from now on.
    bool looks(int n)
    {
        const int seen = m_looks;
        return pollUntil([&] { return m_looks >= seen + n; });
    }
    std::atomic<std::int64_t> now{1'000'000};

private:
    const std::string m_reader;
    std::atomic<int> m_looks{0};
};

const std::string kAllow = "{\"byom_rx_command\":\"byom_rx_allow\"}";
const std::string kPresent = "{\"byom_tx_avalible\":1}";

} // namespace

TEST(ByomThreadTest, FirstSetupThenHeartbeatsEverySecondWithRisingSequence)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int) {
        return Answer{{"RTSP/1.0 200 OK\r\n"}}; // no header end: no body, still a reply
    });
    StateRecorder states;
    HandClock time("com.vemora.VemoraPub.byomEngine");
    ByomThread::Options options = fastOptions(peer.port(), 300);
    options.clock = time.clock();
    options.pauseMs = 1; // the idle step between looks at the clock
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, options);
    engine.start();
    // The opening command, then the first heartbeat at once.
    ASSERT_TRUE(peer.waitForRequests(2));
    for (std::size_t sent = 2; sent < 4; ++sent) {
        // The engine has taken the last heartbeat's time (its next looks come after).
        ASSERT_TRUE(time.looks(2));
        time.now += 999;
        // Two looks: the first found the second not over (a heartbeat sent
        // then is answered before the engine looks again).
        ASSERT_TRUE(time.looks(2));
        EXPECT_EQ(peer.requests().size(), sent) << "a heartbeat before its second";
        time.now += 1;
        ASSERT_TRUE(peer.waitForRequests(sent + 1));
    }
    engine.stop();
    const auto requests = peer.requests();
    EXPECT_EQ(
        requests[0].bytes,
        "SETUP rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 0\r\nVersion: 20240315\r\nCommand: 32\r\nContent-Length: 48\r\n\r\n"
        "{\n\t\"byom_tx_command\":\t\"byom_tx_get_serverinfo\"\n}");
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].bytes, "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: " + std::to_string(i) +
                                         "\r\nVersion: 20240315\r\nContent-Length: 0\r\n\r\n");
    }
    // A fresh engine's first reply without a body reports {1, -1, 0, 1}.
    ASSERT_FALSE(states.states().empty());
    EXPECT_EQ(states.states().front(), (ByomState{1, -1, 0, 1}));
}

TEST(ByomThreadTest, PermissionIsAskedOnceAndAnAllowSendsTheQueuedStartsBackToBack)
{
    std::atomic<bool> allow{false};
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int) {
        const int cseq = headerValue(r.bytes, "CSeq");
        if (headerValue(r.bytes, "Command") == 32)
            return Answer{{rtspReply(cseq, kPresent)}};
        if (headerValue(r.bytes, "Command") == 16) {
            allow = true;
            return Answer{{rtspReply(cseq)}};
        }
        // The allow comes in a heartbeat's reply.
        return Answer{{rtspReply(cseq, allow ? kAllow : std::string())}};
    });
    StateRecorder states;
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, fastOptions(peer.port()));
    engine.start();
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.available == 1; }));
    engine.startCamera(1280, 720, 30);
    engine.startMicphone(44100, 1);
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.allowed == 1; }));
    pollUntil([&] {
        const auto codes = commandsOf(peer.requests());
        return std::count(codes.begin(), codes.end(), 4) > 0;
    });
    engine.stop();
    const auto requests = peer.requests();
    const auto codes = commandsOf(requests);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 16), 1);
    auto camera = std::find(codes.begin(), codes.end(), 1);
    ASSERT_NE(camera, codes.end());
    ASSERT_NE(camera + 1, codes.end());
    EXPECT_EQ(*(camera + 1), 4) << "the queue drains back to back, in queue order";
    const std::string &cameraStart = requests[camera - codes.begin()].bytes;
    EXPECT_EQ(bodyOf(cameraStart),
              "{\n\t\"byom_tx_command\":\t\"byom_tx_camera_start\",\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_h264\",\n"
              "\t\"byom_tx_width\":\t1280,\n\t\"byom_tx_height\":\t720,\n\t\"byom_tx_fps\":\t30\n}");
    EXPECT_EQ(headerValue(cameraStart, "Content-Length"), 150);
    const std::string &request16 = requests[std::find(codes.begin(), codes.end(), 16) - codes.begin()].bytes;
    EXPECT_EQ(headerValue(request16, "Content-Length"), 41);
    EXPECT_EQ(
        bodyOf(requests[camera - codes.begin() + 1].bytes),
        "{\n\t\"byom_tx_command\":\t\"byom_tx_mic_start\",\n\t\"byom_tx_sample\":\t44100,\n\t\"byom_tx_channel\":\t1,\n"
        "\t\"byom_tx_fmt\":\t\"byom_tx_fmt_pcm\"\n}");
    EXPECT_TRUE(engine.getIsCameraRunning());
    EXPECT_TRUE(engine.getIsMicPhoneRuning());
}

TEST(ByomThreadTest, ADenyEndsTheWorkerAndNothingMoreIsSent)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int index) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"),
                                 index == 1 ? "{\"byom_rx_command\":\"byom_rx_deny\"}" : kPresent)}};
    });
    StateRecorder states;
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, fastOptions(peer.port()));
    engine.start();
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.allowed == 0; }));
    EXPECT_TRUE(pollUntil([&] { return !engine.isRunning(); }));
    // Once the worker is joined and the peer has read to the end of the
    // connection, all that was ever sent is in: the opening command and the
    // heartbeat that brought the deny.
    engine.stop();
    ASSERT_TRUE(pollUntil([&] { return peer.connectionsOpen() == 0; }));
    EXPECT_EQ(commandsOf(peer.requests()), (std::vector<int>{32, 0}));
    EXPECT_EQ(peer.connectionsAccepted(), 1);
}

TEST(ByomThreadTest, ALateCommandReplyReconnectsWithSequenceZeroAndSendsTheCommandAgain)
{
    std::atomic<int> cameraStarts{0};
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int) {
        const int cseq = headerValue(r.bytes, "CSeq");
        const int command = headerValue(r.bytes, "Command");
        if (command == 1 && cameraStarts++ == 0)
            return Answer{{rtspReply(cseq), 600}}; // later than the engine waits
        return Answer{
            {rtspReply(cseq, command == 32 ? "{\"byom_tx_avalible\":1,\"byom_rx_command\":\"byom_rx_allow\"}" : "")}};
    });
    StateRecorder states;
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, fastOptions(peer.port(), 300));
    engine.start();
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.allowed == 1; }));
    engine.startCamera(1280, 720, 30);
    pollUntil([&] { return cameraStarts >= 2; });
    engine.stop();
    ASSERT_EQ(cameraStarts.load(), 2);
    const auto requests = peer.requests();
    std::vector<PeerRequest> second;
    for (const auto &r : requests)
        if (r.connection == 1)
            second.push_back(r);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(headerValue(second[0].bytes, "CSeq"), 0);
    EXPECT_EQ(headerValue(second[0].bytes, "Command"), 32);
    EXPECT_EQ(headerValue(second[1].bytes, "Command"), 1);
    EXPECT_EQ(headerValue(second[1].bytes, "CSeq"), 1);
}

TEST(ByomThreadTest, SplitRepliesAreJoinedAndOversizeRepliesCutTheConnection)
{
    struct Case {
        const char *name;
        std::function<Answer(int cseq)> answer;
        bool expectPresent;
        bool expectReconnect;
    };
    const std::string body = kPresent;
    const std::vector<Case> cases = {
        {"header and body apart",
         [&](int cseq) {
             const std::string whole = rtspReply(cseq, body);
             const std::size_t cut = whole.find("\r\n\r\n") + 2;
             return Answer{{whole.substr(0, cut)}, {whole.substr(cut), 80}};
         },
         true, false},
        {"body byte by byte",
         [&](int cseq) {
             const std::string whole = rtspReply(cseq, body);
             Answer a{{whole.substr(0, whole.size() - body.size())}};
             for (char c : body)
                 a.push_back({std::string(1, c), 5});
             return a;
         },
         true, false},
        {"announced body too large",
         [](int cseq) { return Answer{{"RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n{"}}; }, false, true},
        {"no header end within the limit", [](int) { return Answer{{std::string(3000, 'x')}}; }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int index) {
            const int cseq = headerValue(r.bytes, "CSeq");
            return index == 0 ? c.answer(cseq) : Answer{{rtspReply(cseq)}};
        });
        StateRecorder states;
        ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, fastOptions(peer.port(), 500));
        engine.start();
        if (c.expectPresent) {
            EXPECT_TRUE(states.waitFor([](const ByomState &s) { return s.available == 1; }));
        }
        if (c.expectReconnect) {
            EXPECT_TRUE(pollUntil([&] { return peer.connectionsAccepted() >= 2; }));
        } else {
            // The heartbeat that follows the joined reply goes on the same
            // connection: a wrongly cut one would be made again first.
            ASSERT_TRUE(peer.waitForRequests(2));
            const auto requests = peer.requests();
            EXPECT_EQ(requests[1].connection, 0);
            EXPECT_EQ(headerValue(requests[1].bytes, "Command"), -1) << "a heartbeat, not a new opening command";
            EXPECT_EQ(peer.connectionsAccepted(), 1);
        }
        engine.stop();
    }
}

TEST(ByomThreadTest, StopWhileAReplyIsHeldBackReturnsAtOnce)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &, int) { return Answer{}; });
    ByomThread engine("127.0.0.1", nullptr, nullptr, fastOptions(peer.port()));
    engine.start();
    ASSERT_TRUE(peer.waitForRequests(1));
    // Wall-clock: the worker's entry into its wait for the reply shows nowhere outside.
    std::this_thread::sleep_for(milliseconds(50));
    const auto before = steady_clock::now();
    engine.stop();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - before).count(), 100);
}

TEST(ByomThreadTest, QueueRulesDoubleStartOnceStartThenStopBoth)
{
    std::atomic<bool> allow{false};
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"),
                                 allow ? "{\"byom_tx_avalible\":1,\"byom_rx_command\":\"byom_rx_allow\"}" : "")}};
    });
    StateRecorder states;
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, fastOptions(peer.port()));
    engine.startCamera(1280, 720, 30);
    engine.startCamera(640, 480, 15);
    engine.stopCamera();
    engine.quitByom();
    engine.start();
    ASSERT_TRUE(peer.waitForRequests(2));
    allow = true;
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.allowed == 1; }));
    pollUntil([&] {
        const auto codes = commandsOf(peer.requests());
        return std::find(codes.begin(), codes.end(), 64) != codes.end();
    });
    engine.stop();
    std::vector<int> sent;
    for (int code : commandsOf(peer.requests()))
        if (code == 1 || code == 2 || code == 64)
            sent.push_back(code);
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 64}));
    EXPECT_FALSE(engine.getIsCameraRunning());
}

// ---- TCP 8600 -----------------------------------------------------------------

namespace {
ByomMonitor::Options monitorOptions()
{
    ByomMonitor::Options o;
    o.timeoutMs = 150;
    o.pollMs = 200;
    return o;
}
} // namespace

TEST(ByomMonitorTest, AvailabilityRepliesAsATable)
{
    struct Case {
        std::string reply;
        bool present;
    };
    const std::vector<Case> cases = {{"1", true}, {"10", true}, {"x1", true}, {"0", false}, {"OK", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("reply \"" + c.reply + "\"");
        // First from absent, then from present: what changes is reported.
        for (bool startPresent : {false, true}) {
            FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [&](const PeerRequest &, int index) {
                if (index == 0)
                    return Answer{{startPresent ? "1" : "0"}};
                return c.reply.empty() ? Answer{} : Answer{{c.reply}};
            });
            StateRecorder states;
            ByomMonitor engine("127.0.0.1", peer.port(), &StateRecorder::callback, &states, monitorOptions());
            engine.start();
            ASSERT_TRUE(peer.waitForRequests(3));
            engine.stop();
            const auto got = states.states();
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0], (ByomState{2, 1, startPresent ? 1 : 0, 1})) << "the first report always allows";
            const bool absent = !c.present && c.reply.find('0') != std::string::npos;
            std::vector<ByomState> expected{got[0]};
            if (!startPresent && c.present)
                expected.push_back({2, 1, 1, 1});
            if (startPresent && absent)
                expected.push_back({2, -1, -1, 1});
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(ByomMonitorTest, FiveRefusedConnectsThenConnectedZero)
{
    StateRecorder states;
    ByomMonitor engine("127.0.0.1", refusedPort(), &StateRecorder::callback, &states, monitorOptions());
    const auto before = steady_clock::now();
    engine.start();
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.connected == 0; }));
    // Four retries 100 ms apart.
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - before).count(), 390);
    engine.stop();
    EXPECT_EQ(states.states(), (std::vector<ByomState>{{2, -1, -1, 0}}));
}

TEST(ByomMonitorTest, CameraStartTextAndACancelledStartSendsOnlyTheStop)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [](const PeerRequest &, int) { return Answer{{"1"}}; });
    ByomMonitor::Options options = monitorOptions();
    options.pollMs = 2000; // no availability check between the commands
    ByomMonitor engine("127.0.0.1", peer.port(), nullptr, nullptr, options);
    engine.setCameraRequest(true, true);
    engine.setCameraRequest(true, false);
    engine.setMicrophoneRequest(true, true);
    engine.start();
    ASSERT_TRUE(peer.waitForRequests(3));
    engine.setCameraRequest(true, true);
    ASSERT_TRUE(peer.waitForRequests(4));
    engine.stop();
    const auto r = peer.requests();
    EXPECT_EQ(r[0].bytes, "CameraAvailabilityCheck");
    EXPECT_EQ(r[1].bytes, "CameraStop\r\n");
    EXPECT_EQ(r[2].bytes, "MicrophoneStart");
    EXPECT_EQ(r[3].bytes, "CameraStart\n1280x720");
    EXPECT_TRUE(engine.isCameraRunning());
    EXPECT_TRUE(engine.isMicrophoneRunning());
}

TEST(ByomMonitorTest, AClosedConnectionIsMadeAgainAndTheRunningCameraRestarted)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [](const PeerRequest &r, int index) {
        if (index == 2)
            return Answer{{"<close>"}};
        return Answer{{"1"}};
    });
    ByomMonitor engine("127.0.0.1", peer.port(), nullptr, nullptr, monitorOptions());
    engine.setCameraRequest(true, true);
    engine.start();
    ASSERT_TRUE(pollUntil([&] { return peer.connectionsAccepted() >= 2; }));
    ASSERT_TRUE(peer.waitForRequests(4));
    engine.stop();
    const auto r = peer.requests();
    EXPECT_EQ(r[3].connection, 1);
    EXPECT_EQ(r[3].bytes, "CameraStart\n1280x720");
}

// ---- Controller -----------------------------------------------------------------

namespace {
class Recorder : public ByomControllerOperator {
public:
    void byomStateChangedAction(ByomState state, std::uint64_t) override { states.add(state); }
    StateRecorder states;
};
} // namespace

TEST(ByomControllerTest, RefusedNewControlFallsBackAndTheOldEngineSendsItsOpeningTexts)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [](const PeerRequest &, int) { return Answer{{"1"}}; });
    ByomController controller;
    Recorder delegate;
    controller.setDelegate(&delegate);
    ByomController::Options options;
    options.newControl.port = refusedPort();
    options.oldControlPort = peer.port();
    options.oldControl = monitorOptions();
    options.oldControl.pollMs = 2000;
    controller.init("127.0.0.1", options);
    ASSERT_TRUE(peer.waitForRequests(3));
    ASSERT_TRUE(delegate.states.waitFor([](const ByomState &s) { return s.available == 1; }));
    EXPECT_EQ(controller.getControlType(), 2);
    const auto r = peer.requests();
    EXPECT_EQ(r[0].bytes, "CameraAvailabilityCheck");
    EXPECT_EQ(r[1].bytes, "CameraStop\r\n");
    EXPECT_EQ(r[2].bytes, "MicrophoneStop");
    // The view's copies carry only allowed and available.
    for (const ByomState &s : delegate.states.states()) {
        EXPECT_EQ(s.controlType, 0);
        EXPECT_EQ(s.connected, 0);
    }
    controller.startCamera(1920, 1080, 60);
    ASSERT_TRUE(peer.waitForRequests(4));
    EXPECT_EQ(peer.requests()[3].bytes, "CameraStart\n1280x720");
    controller.unInit();
    controller.waitIdle();
    EXPECT_EQ(controller.getControlType(), -1);
}

TEST(ByomControllerTest, RepeatedStartsWithARefusedNewControlLeaveNoOrphanedOldConnection)
{
    FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [](const PeerRequest &, int) { return Answer{{"1"}}; });
    ByomController controller;
    Recorder delegate;
    controller.setDelegate(&delegate);
    ByomController::Options options;
    options.newControl.port = refusedPort();
    options.newControl.pauseMs = 1;
    options.oldControlPort = peer.port();
    options.oldControl = monitorOptions();
    for (int i = 0; i < 30; ++i) {
        controller.unInit();
        controller.init("127.0.0.1", options);
        // Real pauses of 0 to 2 ms vary where the next start meets the last one's engines.
        std::this_thread::sleep_for(milliseconds(i % 3));
    }
    controller.waitIdle();
    pollUntil([&] { return peer.connectionsOpen() == 1; });
    controller.waitIdle();
    EXPECT_EQ(peer.connectionsOpen(), 1) << "only the last session's engine is connected";
    controller.unInit();
    controller.waitIdle();
    EXPECT_TRUE(pollUntil([&] { return peer.connectionsOpen() == 0; }));
}

namespace {
// The check of a restart's wait on driven milliseconds, which the
// controller's own thread waits out: nothing connects a millisecond before
// the wait is over, the next connection comes once it is.
struct DrivenWaits : HandClock {
    explicit DrivenWaits(FakeRoomPeer &peer) : HandClock("com.vemora.VemoraPub.byomExec"), peer(peer) {}
    bool waitForConnections(int n)
    {
        return pollUntil([&] { return peer.connectionsAccepted() >= n; });
    }
    // At least n requests arrived on that connection (0 the first).
    bool waitForRequestsOn(int connection, long n)
    {
        auto count = [&] {
            const auto requests = peer.requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [&](const PeerRequest &r) { return r.connection == connection; });
        };
        return pollUntil([&] { return count() >= n; });
    }
    void expectWait(const ByomController &controller, std::int64_t waitMs, int connectionsBefore)
    {
        if (waitMs > 0) {
            now += waitMs - 1;
            // Two looks at the moved clock: the first found the wait not over
            // (an early end would have made the engine before the second).
            ASSERT_TRUE(looks(2));
            EXPECT_EQ(controller.getControlType(), -1) << "restarted before " << waitMs << " ms";
            EXPECT_EQ(peer.connectionsAccepted(), connectionsBefore) << "restarted before " << waitMs << " ms";
            now += 1;
        }
        EXPECT_TRUE(waitForConnections(connectionsBefore + 1)) << "no restart after " << waitMs << " ms";
    }
    FakeRoomPeer &peer;
};

// Does what the connected view does with the reports: when the camera goes
// away (available 0 after 1), the session is started again.
class RestartingView : public ByomControllerOperator {
public:
    RestartingView(ByomController &controller, ByomController::Options options)
        : m_controller(controller), m_options(std::move(options))
    {
    }
    void byomStateChangedAction(ByomState state, std::uint64_t) override
    {
        if (state.available == m_available)
            return;
        m_available = state.available;
        if (state.available > 0)
            return;
        m_controller.init("127.0.0.1", m_options);
        {
            std::lock_guard lock(m_lock);
            ++m_restarts;
        }
        m_changed.notify_all();
    }
    bool waitForRestarts(int n, int timeoutMs = 10000)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, milliseconds(timeoutMs), [&] { return m_restarts >= n; });
    }

private:
    ByomController &m_controller;
    const ByomController::Options m_options;
    std::int32_t m_available = -1; // engine thread only
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_restarts = 0;
};
} // namespace

TEST(ByomControllerTest, AReceiverFlippingItsCameraDrivesRestartsThatBackOffUntilAConnectionStaysUp)
{
    // The camera is present in the reply to each connection's opening
    // command and gone in the next one; only the ninth connection keeps it
    // for 30 driven seconds.
    constexpr int kStaysUp = 8;
    std::atomic<std::int64_t> staysUpSince{-1};
    std::atomic<std::int64_t> *clockNow = nullptr;
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int) {
        const std::int64_t t = clockNow->load();
        if (r.connection == kStaysUp && staysUpSince < 0)
            staysUpSince = t;
        const bool present =
            headerValue(r.bytes, "Command") == 32 || (r.connection == kStaysUp && t - staysUpSince < 30000);
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"), present ? kPresent : "{\"byom_tx_avalible\":0}")}};
    });
    DrivenWaits time(peer);
    clockNow = &time.now;
    const byom::Clock clock = time.clock();
    ByomController::Options options;
    options.newControl.port = peer.port();
    options.newControl.clock = clock;
    options.oldControlPort = refusedPort();
    options.oldControl.clock = clock;
    options.clock = clock;
    ByomController controller;
    RestartingView view(controller, options);
    controller.setDelegate(&view);
    auto connections = [&] { return peer.connectionsAccepted(); };

    controller.init("127.0.0.1", options);
    ASSERT_TRUE(time.waitForConnections(1));
    // The first restart goes at once, then 1 s doubling to 30 s (driven time).
    const std::int64_t waits[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    int restarts = 0;
    for (const std::int64_t wait : waits) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(view.waitForRestarts(++restarts));
        time.expectWait(controller, wait, restarts);
    }
    EXPECT_EQ(connections(), 9) << "one connection a restart, no more";

    // It stays up 30 s; then the camera goes away once more (in the reply to
    // the heartbeat then due): the count starts again.
    ASSERT_TRUE(time.waitForRequestsOn(kStaysUp, 2)) << "the opening command and a heartbeat, both answered";
    time.now += 30000;
    // The engine may take the time of that heartbeat a little late: the next
    // one is due a driven second after it.
    for (int i = 0; i < 3 && !view.waitForRestarts(restarts + 1, 1000); ++i)
        time.now += 1000;
    ASSERT_TRUE(view.waitForRestarts(++restarts));
    time.expectWait(controller, 0, 9);
    ASSERT_TRUE(view.waitForRestarts(++restarts));
    time.expectWait(controller, 1000, 10);
    EXPECT_EQ(connections(), 11);
    controller.unInit();
    controller.waitIdle();
}

namespace {
// For waits that start where an engine gets to them: the driven clock runs on
// its own, 20 driven milliseconds each real millisecond, and the script
// notes the driven time of each connection's first request.
class RunningClock {
public:
    RunningClock()
        : m_ticker([this] {
              while (!m_stop) {
                  std::this_thread::sleep_for(milliseconds(1));
                  now += 20;
              }
          })
    {
    }
    ~RunningClock()
    {
        m_stop = true;
        m_ticker.join();
    }
    byom::Clock clock()
    {
        return [this] { return now.load(); };
    }
    // Called by the script for every request.
    void note(const PeerRequest &r)
    {
        std::lock_guard lock(m_lock);
        if (static_cast<std::size_t>(r.connection) >= m_connected.size())
            m_connected.resize(r.connection + 1, now.load());
    }
    std::vector<std::int64_t> connected()
    {
        std::lock_guard lock(m_lock);
        return m_connected;
    }
    bool waitForConnections(std::size_t n)
    {
        return pollUntil([&] { return connected().size() >= n; }, seconds(30));
    }
    std::atomic<std::int64_t> now{1'000'000};

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::int64_t> m_connected;
    std::thread m_ticker;
};

// Each gap at least its wait, and short of the doubled wait (plus the
// exchanges' own time, driven fast): the waits double, never jump.
void expectGaps(const std::vector<std::int64_t> &gaps, const std::vector<std::int64_t> &waits)
{
    ASSERT_EQ(gaps.size(), waits.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GE(gaps[i], waits[i]) << "gap " << i;
        EXPECT_LT(gaps[i], 2 * waits[i] + 2000) << "gap " << i;
    }
}
} // namespace

TEST(ByomThreadTest, AReceiverThatKeepsDroppingTheConnectionIsReconnectedWithBackingOffPauses)
{
    RunningClock time;
    // Connection 4 stays up 31 driven seconds (heartbeats answered); every
    // other one is dropped at its first heartbeat.
    constexpr int kStaysUp = 4;
    std::atomic<std::int64_t> droppedAt{0};
    FakeRoomPeer peer(FakeRoomPeer::Framing::Rtsp, [&](const PeerRequest &r, int) {
        time.note(r);
        const bool heartbeat = headerValue(r.bytes, "Command") != 32;
        if (heartbeat && (r.connection != kStaysUp || time.now - time.connected()[kStaysUp] >= 31000)) {
            if (r.connection == kStaysUp)
                droppedAt = time.now.load();
            return Answer{{"<close>"}};
        }
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"), kPresent)}};
    });
    ByomThread::Options options = fastOptions(peer.port());
    options.clock = time.clock();
    StateRecorder states;
    ByomThread engine("127.0.0.1", &StateRecorder::callback, &states, options);
    engine.start();
    ASSERT_TRUE(time.waitForConnections(kStaysUp + 3));
    engine.stop();
    const std::vector<std::int64_t> t = time.connected();
    // The usual pause first, then 1 s doubling; after the connection that
    // stayed up, the usual pause again, then 1 s.
    expectGaps({t[1] - t[0], t[2] - t[1], t[3] - t[2], t[4] - t[3], t[5] - droppedAt, t[6] - t[5]},
               {100, 1000, 2000, 4000, 100, 1000});
    EXPECT_EQ(peer.connectionsAccepted(), kStaysUp + 3);
}

TEST(ByomMonitorTest, AReceiverThatKeepsClosingTheConnectionOfARunningCameraIsReconnectedWithBackingOffPauses)
{
    RunningClock time;
    std::atomic<bool> closeAll{false};
    FakeRoomPeer peer(FakeRoomPeer::Framing::PlainText, [&](const PeerRequest &r, int) {
        time.note(r);
        return closeAll ? Answer{{"<close>"}} : Answer{{"1"}};
    });
    ByomMonitor::Options options = monitorOptions();
    options.clock = time.clock();
    StateRecorder states;
    ByomMonitor monitor("127.0.0.1", peer.port(), &StateRecorder::callback, &states, options);
    monitor.start();
    ASSERT_TRUE(states.waitFor([](const ByomState &s) { return s.available == 1; }));
    monitor.setCameraRequest(true, true);
    ASSERT_TRUE(pollUntil([&] { return monitor.isCameraRunning(); }));
    // From now on every connection is closed at its first command (the
    // camera's restart): the next availability check finds the first one
    // closed, and each new one is closed at once.
    closeAll = true;
    ASSERT_TRUE(time.waitForConnections(6));
    monitor.stop();
    const std::vector<std::int64_t> t = time.connected();
    expectGaps({t[2] - t[1], t[3] - t[2], t[4] - t[3], t[5] - t[4]}, {1000, 2000, 4000, 8000});
    EXPECT_EQ(peer.connectionsAccepted(), 6);
}
