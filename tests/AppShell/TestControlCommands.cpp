// The control connection's text commands and the JSON lines, asserted on the
// bytes a loopback peer receives.

#include "SocketTestKit.h"
#include "TestSupport.h"

#include "App/AppDelegate.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Platform/AsyncSocket.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <clocale>
#include <locale>

using Platform::AsyncSocket;
using Platform::AsyncSocketDelegate;
using Platform::SocketError;
using sockettest::TcpPeer;

namespace {

// Connects the session's sockets to peers on the loopback address and compares what arrives there
// byte by byte with the expected command. The delegate only counts events; the counters are atomic
// because reports come from a socket queue while the test thread waits on them. The sockets are
// shared session state that outlives a test, whereas delegates live in the test or its fixture, so
// each must be detached before it is destroyed. A locale with a decimal comma is switched on where
// numbers are formatted, to show that the wire text does not follow it.
struct RecordingDelegate : AsyncSocketDelegate {
    std::atomic<int> connects{0}, reads{0}, disconnects{0};
    void socketDidConnectToHost(AsyncSocket *, const std::string &, uint16_t) override { ++connects; }
    void socketDidReadData(AsyncSocket *, const QByteArray &, long) override { ++reads; }
    void socketDidDisconnect(AsyncSocket *, const SocketError &) override { ++disconnects; }
};

// The master-control socket reports on its own queue: the test's delegate is
// let go there before it leaves the stack (a write report may be on its way).
void releaseMasterDelegate()
{
    // Going through the queue with sync makes the test wait until the delegate has been cleared
    // there, so a report already running is finished first. Clearing it directly from the test
    // thread could leave that report using a destroyed object. Without a socket there is nothing
    // to do.
    if (AsyncSocketPtr socket = SessionGlobals::getMasterConSocket())
        socket->delegateQueue()->sync([&] { socket->setDelegate(nullptr); });
}

// A decimal comma for every locale-aware formatter of the process.
struct CommaLocale {
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // Keeps the previous global locale for the destructor. The new locale owns the facet and
    // deletes it, so there is no delete here.
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Punct));
    CommaLocale()
    {
        // The C library has a numeric locale of its own, which the unnamed C++ locale above does
        // not change. The first name installed on the machine wins; if none is, printf-style
        // output keeps its dot and only the C++ and Qt formatters use the comma.
        for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name))
                break;
        QLocale::setDefault(QLocale(QLocale::German));
    }
    ~CommaLocale()
    {
        std::locale::global(saved);
        // Comes after the C++ locale is restored, since restoring a named locale also sets the C
        // one.
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(QLocale::c());
    }
};

class ControlCommands : public ::testing::Test {
protected:
    testsupport::TempXdg xdg;
    RecordingDelegate delegate;
    TcpPeer peer;

    void SetUp() override
    {
        // Clears what an earlier test left in the shared session before the new connection is
        // made.
        SessionGlobals::resetForTesting();
        ASSERT_TRUE(SessionGlobals::CreateSocket("127.0.0.1", peer.port(), &delegate));
        ASSERT_TRUE(peer.accept());
        // The connection is complete only when both ends have seen it, so the commands that follow
        // do not race with the connect.
        ASSERT_TRUE(sockettest::waitUntil([&] { return delegate.connects == 1; }));
    }
    // The delegate is a member of the fixture and is destroyed right after this, while the shared
    // socket stays.
    void TearDown() override { SessionGlobals::setSocketDelegate(nullptr); }

    QByteArray received(int n) { return peer.readExactly(size_t(n), 5.0); }
};

} // namespace

TEST_F(ControlCommands, EveryTextSenderWritesItsExactBytes)
{
    auto &defaults = Platform::UserDefaults::standard();
    CommaLocale comma;
    auto sock = SessionGlobals::getControlSocket();
    struct Row {
        const char *what;
        std::function<void()> send;
        QByteArray bytes;
    };
    // The rows run in order and share the user defaults: the goodbye without a name and the auth
    // with the default word must stay ahead of the rows that set those values. The values are set
    // inside the lambdas, when a row is sent and not when the table is built. Line breaks separate
    // the fields of a command, so they are removed from the contents: "se\r\ncr\net" goes out as
    // "secret". For "a\nb" the number sent is 2, the length of "ab", and not the 3 passed in.
    const std::vector<Row> rows = {
        {"password query", [] { SessionGlobals::checkIfPaswExist(); }, "EBZGYMKHXXMGXCOVH\r\nhwqzbv\r\n\r\n"},
        {"empty password", [] { SessionGlobals::checkPassword(""); }, "CHECKPASSWORD\r\n\r\n\r\n"},
        {"password with line breaks", [] { SessionGlobals::checkPassword("se\r\ncr\net"); },
         "CHECKPASSWORD\r\nsecret\r\n\r\n"},
        {"non-ASCII password", [] { SessionGlobals::checkPassword(QString::fromUtf8("pä55")); },
         "CHECKPASSWORD\r\np\xc3\xa4"
         "55\r\n\r\n"},
        {"goodbye without a name writes nothing", [] { SessionGlobals::sayByebye(); }, ""},
        {"goodbye",
         [&] {
             defaults.setString("VemoraMacClientName", "Room\r\nA");
             SessionGlobals::sayByebye();
         },
         "sayByebye\r\nRoomA\r\n\r\n"},
        {"auth with the default word", [] { SessionGlobals::auth(); }, "auth\r\nsdcard 56000 zudavor\r\n\r\n"},
        {"auth with the configured word",
         [&] {
             defaults.setString("controlAuthWord", "abcdefg");
             SessionGlobals::auth();
         },
         "auth\r\nsdcard 56000 abcdefg\r\n\r\n"},
        {"annotation on", [&] { SessionGlobals::startOrStopAnnotation(1, sock); }, "DRAW\r\n1\r\n\r\n"},
        {"annotation off", [&] { SessionGlobals::startOrStopAnnotation(0, sock); }, "DRAW\r\n0\r\n\r\n"},
        {"pen style", [&] { SessionGlobals::setAnnotationColor(3, 5, sock); }, "PEN_STYLE\r\n3\r\n5\r\n\r\n"},
        {"stroke under a comma locale", [&] { SessionGlobals::sendMsgAction(2, 10.0f, 20.5f, sock); },
         "PAINT_MSG\r\n2 10.000000 20.500000\r\n\r\n"},
        {"negative stroke", [&] { SessionGlobals::sendMsgAction(0, -1.25f, 0.1f, sock); },
         "PAINT_MSG\r\n0 -1.250000 0.100000\r\n\r\n"},
        {"clear", [&] { SessionGlobals::clearAnnotation(sock); }, "CLEAR\r\ntrue\r\n\r\n"},
        {"typed text", [&] { SessionGlobals::inputKeyBoard(1, 2, "hi", sock); }, "CONTENT\r\n1\r\n2 hi\r\n\r\n"},
        {"typed text with a line break", [&] { SessionGlobals::inputKeyBoard(1, 3, "a\nb", sock); },
         "CONTENT\r\n1\r\n2 ab\r\n\r\n"},
        {"key code", [&] { SessionGlobals::enterKeyCode(66, sock); }, "KEYEVENT\r\n66\r\n\r\n"},
        {"negative key code", [&] { SessionGlobals::enterKeyCode(-1, sock); }, "KEYEVENT\r\n-1\r\n\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.send();
        // A marker after each command shows that nothing else was written.
        sock->writeData("|", -1, 0);
        // Reads one byte more than the command for the marker. Extra output would push the marker
        // back and make the texts differ; for a command that writes nothing, the marker is the
        // only byte read.
        EXPECT_EQ(received(r.bytes.size() + 1), r.bytes + "|");
    }
    // The last start-or-stop row passed 0, so the shared annotation flag must be off again.
    EXPECT_FALSE(VemoraGlobal::getIsAnnotation());
}

TEST_F(ControlCommands, JsonLinesAreOneObjectPerLineWithKeysInOrderAndDotDecimals)
{
    CommaLocale comma;
    TcpPeer master;
    RecordingDelegate masterDelegate;
    ASSERT_TRUE(SessionGlobals::createMasterConSocket("127.0.0.1", master.port(), &masterDelegate));
    ASSERT_TRUE(master.accept());

    // The line break inside the name must be sent as an escape, because a raw one would end the
    // line early. The ratio shows whether the decimal comma gets through.
    JsonDict dict{{"reportClientInfo", "N"}, {"name", "Line\none \"quoted\""}, {"ratio", 0.5}, {"count", 7}};
    SessionGlobals::sendJsonToReceive(dict);
    const QByteArray expectedStart = "{  \"reportClientInfo\" : \"N\",  \"name\" : ";
    QByteArray line;
    // Reads byte by byte up to the line end, since the length is not known beforehand. An empty
    // read ends the test instead of looping forever.
    while (!line.endsWith('\n')) {
        const QByteArray b = master.readExactly(1, 5.0);
        ASSERT_FALSE(b.isEmpty()) << line.toStdString();
        line += b;
    }
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.startsWith(expectedStart)) << line.toStdString();
    EXPECT_TRUE(line.contains("\"ratio\" : 0.5,")) << line.toStdString();
    // Qt's parser confirms that the line is valid JSON and that the values survived, but
    // QJsonObject sorts its keys, so it cannot show their order. The start of the line and our own
    // parser below do that.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object().value("name").toString(), "Line\none \"quoted\"");
    EXPECT_EQ(doc.object().value("count").toInt(), 7);

    // Read back, the first key names the message.
    auto parsed = SessionGlobals::dictionaryWithJsonString(QString::fromUtf8(line));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keys(), (QStringList{"reportClientInfo", "name", "ratio", "count"}));
    SessionGlobals::setSocketDelegate(nullptr);
    releaseMasterDelegate();
}

TEST(ControlCommandHelpers, HexWordsAndJsonTextsReadAsTheReceiverMeansThem)
{
    struct Hex {
        std::optional<QString> text;
        std::int64_t value;
    };
    // The value is read as a signed 32-bit number: "ffffffff" gives -1 and "80000000" the smallest
    // value. A leading blank and a 0x prefix are accepted, and reading stops at the first
    // character that is not a hex digit, so the text after the colon is ignored. No digits at all
    // give 0, as does a missing text.
    const Hex hex[] = {{"1f00", 7936}, {"ffffffff", -1},  {"80000000", -2147483648LL},
                       {"0x40", 64},   {" 140", 0x140},   {"zz", 0},
                       {"", 0},        {std::nullopt, 0}, {"5A7FFFF7:rest", 0x5A7FFFF7}};
    for (const Hex &h : hex)
        EXPECT_EQ(SessionGlobals::numberWithHexString(h.text), h.value) << h.text.value_or("(nil)").toStdString();

    EXPECT_FALSE(SessionGlobals::dictionaryWithJsonString(std::nullopt));
    EXPECT_FALSE(SessionGlobals::dictionaryWithJsonString(QString()));
    EXPECT_FALSE(SessionGlobals::dictionaryWithJsonString("not json"));
    EXPECT_FALSE(SessionGlobals::dictionaryWithJsonString("[1, 2]"));
    // The first key contains an escaped quote and its value has keys of its own, which must not
    // turn up in the outer list. Sorted keys would put "a" first, so this also shows that the
    // order of the text is kept.
    auto d = SessionGlobals::dictionaryWithJsonString(
        R"({"b\"x" : {"a" : 1, "z" : [2, {"q" : 3}]}, "a" : "disconnectClient"})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->firstKey(), "b\"x");
    EXPECT_EQ(d->keys(), (QStringList{"b\"x", "a"}));

    // An empty dictionary still makes one line.
    EXPECT_EQ(SessionGlobals::jsonStrReplacelinebreak(*SessionGlobals::jsonStringWithDict(JsonDict())), "{}\n");
}

TEST(ControlSockets, ANewMasterControlSocketSilencesTheOldOne)
{
    testsupport::TempXdg xdg;
    TcpPeer first, second;
    RecordingDelegate a, b;
    auto s1 = SessionGlobals::createMasterConSocket("127.0.0.1", first.port(), &a);
    ASSERT_TRUE(s1);
    ASSERT_TRUE(first.accept());
    // The first connection must be fully up and reported before it is replaced; otherwise the
    // silence checked below could simply come from a connect that never finished.
    ASSERT_TRUE(sockettest::waitUntil([&] { return a.connects == 1; }));
    auto s2 = SessionGlobals::createMasterConSocket("127.0.0.1", second.port(), &b);
    ASSERT_TRUE(s2);
    ASSERT_TRUE(second.accept());
    EXPECT_EQ(SessionGlobals::getMasterConSocket(), s2);
    // The old peer sees its connection close; the old delegate hears nothing more.
    bool closed = false;
    first.readUntilClosed(5.0, &closed);
    EXPECT_TRUE(closed);
    first.closeConnection();
    second.send("{\"heartbeat\" : 1}\n");
    // Waiting for the new delegate's read proves the second connection works and gives a stray
    // report to the old delegate time to arrive before its counters are checked.
    ASSERT_TRUE(sockettest::waitUntil([&] { return b.reads >= 1; }));
    EXPECT_EQ(a.reads, 0);
    EXPECT_EQ(a.disconnects, 0);
    SessionGlobals::setSocketDelegate(nullptr);
    releaseMasterDelegate();

    // A connect that cannot be started gives nothing and queues no read.
    EXPECT_FALSE(SessionGlobals::CreateSocket("not an address", 8121, &a));
}

TEST(QuitRoad, TheGoodbyeReachesTheReceiverBeforeTheQuitRoadReturns)
{
    testsupport::TempXdg xdg;
    // Without a stored name the goodbye writes nothing, so the name has to be set before the quit.
    Platform::UserDefaults::standard().setString("VemoraMacClientName", "Meeting Mac");
    TcpPeer peer;
    RecordingDelegate delegate;
    ASSERT_TRUE(SessionGlobals::CreateSocket("127.0.0.1", peer.port(), &delegate));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(sockettest::waitUntil([&] { return delegate.connects == 1; }));
    peer.setNoDelay();

    // What a connected view does on the quit notification.
    int posted = 0;
    // The address of the counter serves as the observer's identity for the removal below. The
    // callback holds references to this test's variables, so it must be removed before the test
    // returns.
    Platform::NotificationCenter::defaultCenter().addObserver("stopBeforeAppWillExit", &posted, [&](const auto &) {
        ++posted;
        SessionGlobals::sayByebye();
    });
    AppDelegate app;
    app.applicationWillTerminate();
    app.applicationWillTerminate(); // the road runs once
    EXPECT_EQ(posted, 1);
    bool closed = false;
    // Reads up to the close and compares everything received, so a second goodbye or a close
    // before the text was sent would both fail here.
    EXPECT_EQ(peer.readUntilClosed(2.0, &closed), "sayByebye\r\nMeeting Mac\r\n\r\n");
    EXPECT_TRUE(closed);
    Platform::NotificationCenter::defaultCenter().removeObserver(&posted);
    // The shared control socket outlives this test: its close must not reach
    // the delegate on this stack once the test has returned.
    SessionGlobals::setSocketDelegate(nullptr);
}
