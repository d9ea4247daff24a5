// The master-control channel against a fake receiver: what the client writes,
// what the receiver's messages do, and the line framing.
#include "SessionFixture.h"

#include "App/VemoraGlobal.h"
#include "Platform/Log.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <thread>

TEST_F(SessionTest, StartWritesHeartbeatZeroThenClientInfoThenCountsEverySecond)
{
    connect();
    ASSERT_TRUE(waitFor([&] { return master.jsonLines().size() >= 2; }));
    QList<QJsonObject> lines = master.jsonLines();
    EXPECT_EQ(lines[0], QJsonObject({{"heartbeat", 0}}));
    const QJsonObject info = lines[1];
    EXPECT_EQ(info.value("reportClientInfo").toString(), "N");
    EXPECT_EQ(info.value("clientName").toString(), "Mac Test");
    EXPECT_EQ(info.value("clientType").toInt(), 5);
    EXPECT_EQ(info.value("isTouchable").toInt(), 0);
    EXPECT_TRUE(info.value("versionName").isString());
    EXPECT_TRUE(info.value("versionCode").isDouble());
    // The message's name is its first key on the wire.
    EXPECT_EQ(master.count("heartbeat"), 1);
    EXPECT_EQ(master.count("reportClientInfo"), 1);

    ASSERT_TRUE(timers.fire("masterConTimer"));
    ASSERT_TRUE(timers.fire("masterConTimer"));
    ASSERT_TRUE(waitFor([&] { return master.count("heartbeat") == 3; }));
    lines = master.jsonLines();
    EXPECT_EQ(lines[2].value("heartbeat").toInt(), 1);
    EXPECT_EQ(lines[3].value("heartbeat").toInt(), 2);
}

TEST_F(SessionTest, ReceiverMessagesActByTheirKeysOnly)
{
    connect();
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1; }));

    receive(R"({"replyHeartbeat":"N","castMode":2,"multiScreen":1,"mirrorMode":3,"castState":1,"hardCodeState":0})");
    receive(R"({"replyClientInfo":"N","deviceName":"disconnectClient room","rotation":90,"platform":"android",)"
            R"("flavor":"x","safeMode":true,"supportMirror":0,"isProVersion":false})");
    // Message names inside values and inside other keys name nothing.
    receive(R"({"note":"disconnectClient","other":"replyCastRequest"})");
    receive(R"({"pleaseDisconnectClient":"N"})");
    receive(R"(not json but disconnectClient)");
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_connectDeviceName->text() == "disconnectClient room"; }));
    settle();

    EXPECT_EQ(delegate.ends, 0);
    EXPECT_FALSE(view->hasEnded());
    EXPECT_EQ(VemoraGlobal::getCastMode(), 2);
    EXPECT_EQ(VemoraGlobal::getMultiScreen(), 1);
    EXPECT_EQ(VemoraGlobal::getMirrorMode(), 3);
    EXPECT_EQ(VemoraGlobal::getCastState(), 1);
    EXPECT_EQ(view->currentHardCodeState(), 0);
    EXPECT_EQ(VemoraGlobal::getServerPlatform(), "android");
    EXPECT_TRUE(VemoraGlobal::getIsSafeMode());
    EXPECT_EQ(VemoraGlobal::getProVersionType(), 0);
    EXPECT_EQ(view->supportMirrorType(), 0);
    EXPECT_TRUE(view->connectSucceed_ifpButton->isHidden());
    // The cast button takes the middle of the view in its place.
    view->resize(860, 600);
    view->layout()->activate();
    const QRect cast(view->connectSucceed_castButton->mapTo(view.get(), QPoint(0, 0)),
                     view->connectSucceed_castButton->size());
    EXPECT_LE(std::abs(cast.center().x() - view->width() / 2), 20);
    // reportInfo is answered at once.
    EXPECT_TRUE(waitFor([&] { return master.count("replyInfo") == settleCount; }));

    // Key order is free: the name may come later when the first key names nothing.
    receive(R"({"castMode":1,"replyHeartbeat":"N"})");
    ASSERT_TRUE(waitFor([&] { return VemoraGlobal::getCastMode() == 1; }));

    receive(R"({"disconnectClient":"N"})");
    ASSERT_TRUE(waitFor([&] { return delegate.ends == 1; }));
    EXPECT_FALSE(VemoraGlobal::getIsConnected());
    // The receiver ended it: no goodbye goes back.
    EXPECT_EQ(master.count("disconnect"), 0);
}

TEST_F(SessionTest, LinesSplitAcrossReadsAndSeveralInOneRead)
{
    connect();
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1; }));
    // Several in one write, the last one unfinished.
    master.send(
        "{\"replyHeartbeat\":\"N\",\"castMode\":1}\n{\"reportInfo\":\"N\",\"deviceName\":\"A\",\"rotation\":0}\n"
        "{\"replyHeartbeat\":\"N\",\"cast");
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_connectDeviceName->text() == "A"; }));
    EXPECT_EQ(VemoraGlobal::getCastMode(), 1);
    // Reads happen after writes: make the client write so it reads again.
    ASSERT_TRUE(timers.fire("masterConTimer"));
    master.send("Mode\":2}\n");
    ASSERT_TRUE(timers.fire("masterConTimer"));
    ASSERT_TRUE(waitFor([&] { return VemoraGlobal::getCastMode() == 2; }));

    // The same framing, driven directly, byte by byte.
    const QByteArray line = "{\"replyHeartbeat\":\"N\",\"castMode\":4}\n";
    for (char c : line)
        view->masterControl()->handleReceivedData(QByteArray(1, c));
    EXPECT_EQ(VemoraGlobal::getCastMode(), 4);
}

TEST_F(SessionTest, SilenceReconnectsEveryFiveTicksAndEndsOnceAtTheFourthAttempt)
{
    connect();
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1 && master.connections() == 1; }));
    // A reply clears the count; other messages do not.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(timers.fire("masterConTimer"));
    receive(R"({"replyHeartbeat":"N","castMode":1})");
    ASSERT_TRUE(waitFor([&] { return view->masterControl()->masterConTimeout() == 0; }));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(timers.fire("masterConTimer"));
    EXPECT_EQ(view->masterControl()->reconnectCount(), 0);
    ASSERT_TRUE(timers.fire("masterConTimer")); // the fifth silent tick: a new connection
    ASSERT_TRUE(waitFor([&] { return master.connections() == 2; }));
    // The receiver accepts the new connection: master control starts again.
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 2; }));
    EXPECT_EQ(view->masterControl()->reconnectCount(), 0);

    // Now the receiver is gone: 20 silent ticks end the connection, once.
    master.shutdown();
    int ticks = 0;
    for (; ticks < 30 && timers.isActive("masterConTimer"); ++ticks) {
        ASSERT_TRUE(timers.fire("masterConTimer"));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] { return delegate.ends == 1; }));
    EXPECT_EQ(ticks, 20);
    EXPECT_TRUE(view->hasEnded());
    EXPECT_FALSE(timers.isActive("masterConTimer"));
    EXPECT_FALSE(timers.isActive("directCastTimer"));
    view->cast_disConnectOperator();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.ends, 1);
}

TEST_F(SessionTest, OverLongLinesAreDroppedUnloggedAndTheChannelGoesOn)
{
    ASSERT_TRUE(Platform::Log::init(xdg->root() + "/hostile-log"));
    connect();
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1; }));
    // The client reads once after each of its writes. Heartbeat ticks would make it read too, but
    // five of them without a reply count as a silent receiver and start a new connection, and a
    // 16 MiB line takes longer than five quick ticks under the sanitizers: make it read through
    // its "replyInfo" answer instead, which counts nothing, until `done`.
    auto pump = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            view->masterControl()->packReplyInfoToReceiver();
            waitFor(done, 20);
        }
        return done();
    };
    const int heartbeats = master.count("heartbeat");

    // The fake receiver's writes block until the client reads, and the client reads when this
    // thread makes it write: write from another thread.
    auto sendWhilePumping = [&](const std::vector<QByteArray> &chunks, int castMode) {
        std::thread writer([&] {
            for (const QByteArray &chunk : chunks)
                master.send(chunk);
        });
        const bool answered = pump([&] { return VemoraGlobal::getCastMode() == castMode; });
        writer.join();
        return answered;
    };
    // A 16 MiB complete line, then a good one.
    ASSERT_TRUE(sendWhilePumping({"{\"replyHeartbeat\":\"N\",\"pad\":\"" + QByteArray(16 << 20, 'x') + "\"}\n",
                                  "{\"replyHeartbeat\":\"N\",\"castMode\":3}\n"},
                                 3));
    // The good line was a reply: heartbeats go on without a new connection.
    ASSERT_TRUE(timers.fire("masterConTimer"));
    ASSERT_TRUE(timers.fire("masterConTimer"));
    // A line that never ends (24 MiB and counting), then a newline and a good line.
    const QByteArray endless(8 << 20, 'y');
    ASSERT_TRUE(sendWhilePumping({endless, endless, endless, "\n{\"replyHeartbeat\":\"N\",\"castMode\":4}\n"}, 4));
    ASSERT_TRUE(timers.fire("masterConTimer"));
    ASSERT_TRUE(waitFor([&] { return master.count("heartbeat") >= heartbeats + 3; }));

    // Heartbeats kept going out, and the log holds neither line.
    EXPECT_EQ(master.connections(), 1);
    Platform::Log::flush();
    const QFileInfo log(Platform::Log::currentFile());
    Platform::Log::shutdown();
    EXPECT_LT(log.size(), 256 * 1024);
    EXPECT_EQ(view->masterControl()->droppedLines(), 2);
}
