// The direct-cast channel: the OPTIONS heartbeat on the wire and the
// receiver's start and stop commands.
#include "SessionFixture.h"

#include "App/VemoraGlobal.h"

// Drives the direct-cast channel by firing its timer by hand, then looks at what reaches the fake
// receiver and what the view records. A tick writes one OPTIONS heartbeat, and the receiver's JSON
// commands come back on the same connection and end up in castStarts. Each test that uses the
// channel waits for its connection before the first tick.
TEST_F(SessionTest, DirectCastHeartbeatIsTheExactOptionsTextWithSequenceAndStatus)
{
    connect();
    ASSERT_TRUE(waitFor([&] { return direct.connections() == 1; }));
    const std::int64_t seq = DirectCastChannel::sequence();
    ASSERT_TRUE(timers.fire("directCastTimer"));
    view->mirroring = true;
    ASSERT_TRUE(timers.fire("directCastTimer"));
    // The counter is read beforehand because it is static and need not start at zero. With seq 5
    // the first tick sends CSeq 5 and Status 0, the second CSeq 6 and Status 1 because mirroring
    // was set in between, and sequence() ends at 7.
    const QByteArray expected =
        QStringLiteral("OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: %1\r\nName: Mac Test\r\nStatus: 0\r\nSystem: 1\r\n"
                       "Content-Length: 0\r\n\r\n"
                       "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: %2\r\nName: Mac Test\r\nStatus: 1\r\nSystem: 1\r\n"
                       "Content-Length: 0\r\n\r\n")
            .arg(seq)
            .arg(seq + 1)
            .toUtf8();
    ASSERT_TRUE(waitFor([&] { return direct.received().size() >= expected.size(); }));
    EXPECT_EQ(direct.received(), expected);
    EXPECT_EQ(DirectCastChannel::sequence(), seq + 2);
}

TEST_F(SessionTest, DirectCastCommands768Then769WithThePanelMadeFirst)
{
    connect(0); // no master control: the direct-cast channel runs alone
    ASSERT_TRUE(waitFor([&] { return direct.connections() == 1; }));
    // The first read belongs to the line reader; answer the first heartbeat to use it up.
    ASSERT_TRUE(timers.fire("directCastTimer"));
    ASSERT_TRUE(waitFor([&] { return direct.received().contains("CSeq"); }));
    direct.send("RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return view->firstReads == 1; }));

    direct.send("RTSP/1.0 200 OK\r\n\r\n{\"command\":768}");
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 1; }));
    EXPECT_TRUE(view->panelMadeFirst[0]);
    // The receiver's data has cleared the count of silent ticks.
    EXPECT_EQ(view->directCast()->directCastTimeout(), 0);

    // A cast runs now: 768 again changes nothing, 769 stops it.
    view->mirroring = true;
    // The ticks between the sends make the client write, and so read the next piece.
    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"command\":768}");
    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"comm"); // split across reads
    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("and\":769}");
    // A stop adds an entry to castStarts as a start does. The second entry is the 769, put
    // together from its two halves; the repeated 768 adds none.
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 2; }));
    EXPECT_EQ(view->castStarts.size(), 2u);

    // No cast running: 769 does nothing.
    view->mirroring = false;
    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"command\":769}");
    ASSERT_TRUE(timers.fire("directCastTimer"));
    direct.send("{\"command\":768}");
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 3; }));
    // Index 2 is the last 768, because the 769 before it left no entry.
    EXPECT_TRUE(view->panelMadeFirst[2]);
}

TEST_F(SessionTest, SevenSilentTicksReplaceTheDirectCastConnection)
{
    connect(0);
    ASSERT_TRUE(waitFor([&] { return direct.connections() == 1; }));
    // Nothing answers these heartbeats: six silent ticks keep the connection, the seventh opens
    // another.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(timers.fire("directCastTimer"));
    EXPECT_EQ(direct.connections(), 1);
    ASSERT_TRUE(timers.fire("directCastTimer"));
    ASSERT_TRUE(waitFor([&] { return direct.connections() == 2; }));
    EXPECT_TRUE(timers.isActive("directCastTimer"));
}

TEST_F(SessionTest, WindowsReceiverGetsNoDirectCastChannel)
{
    // Set before connecting, since the choice to create the channel falls there; master control
    // does not change it.
    VemoraGlobal::setIsWindowReceiver(true);
    connect(kMasterControl);
    EXPECT_EQ(view->directCast(), nullptr);
    EXPECT_FALSE(timers.isActive("directCastTimer"));
}
