// Log collection while connected: the receiver's log archive fetched from a
// fake endpoint on the receiver's address and packed into the client's
// archive when it has at least 513 bytes; a refusing receiver given up after
// about 10 s, a trickling one after 20 s, a too large one at its cap; no
// request at all while not connected.
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "App/GetingLogsWindowController.h"
#include "App/LogCollector.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Others/SpinnerView.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

namespace {

// Stands in for the file manager that the collection opens.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    // Gets one entry per file URL that QDesktopServices hands over, so its size counts how often a
    // collection opened a folder.
    QList<QUrl> opened;
public slots:
    // Has to stay a slot with this name: setUrlHandler() finds it at run time by the string
    // "open".
    void open(const QUrl &url) { opened.push_back(url); }
};

// Exactly n bytes that begin like a zip and go on with letters, the first being 'e' because b
// already holds 4 bytes. It is no readable archive, so only its length and its arrival can be
// tested.
QByteArray zipLike(int n)
{
    QByteArray b = "PK\x03\x04";
    while (b.size() < n)
        b.append(char('a' + b.size() % 26));
    return b.left(n);
}

struct Unzip {
    int exitCode;
    QString out;
};
// Blocks until the tool ends, for 20 s at most; callers judge the archive by the exit code and the
// listing.
Unzip unzip(const QStringList &args)
{
    QProcess p;
    p.start("unzip", args);
    p.waitForFinished(20000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

class ServerLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xdg = std::make_unique<testsupport::TempXdg>();
        SessionGlobals::resetForTesting();
        // The handler is process-wide: it keeps a real file manager from starting, and TearDown
        // has to remove it before `opener` goes.
        QDesktopServices::setUrlHandler("file", &opener, "open");
        auto device = std::make_shared<Device>();
        // Loopback as the receiver's address sends the log request to the test's own server; each
        // test supplies the port through ServerLogOptions.
        device->setMHostIp("127.0.0.1");
        VemoraGlobal::setChoseDevice(device);
        VemoraGlobal::setIsConnected(true);
        QDir().mkpath(VemoraGlobal::appCachePath());
        // Gives the client archive a known entry, which the tests look for in its listing.
        QFile log(VemoraGlobal::appCachePath() + "/client.log");
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("a client log line\n");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler("file");
        // Collecting is static state, so a run still going would reach into the next test. The
        // wait also ends before `xdg` is destroyed.
        testsupport::waitUntil([] { return !LogCollector::isCollecting(); }, std::chrono::seconds(30));
        LogCollector::waitForArchive();
    }
    QStringList archives(const QString &pattern) const
    {
        return QDir(VemoraGlobal::appCachePath()).entryList({pattern}, QDir::Files);
    }
    // Runs the connected road to its end; returns the client archive's path.
    QString collect(std::uint16_t port)
    {
        // The window must be up as soon as the call returns, hence the check before waiting. The
        // 30 s leave room for the 20 s cut of a trickling receiver.
        ServerLogOptions options;
        options.port = port;
        LogCollector::getLogsForConnected(options);
        EXPECT_TRUE(GetingLogsWindowController::sharedGetingLogsWindow()->isVisible());
        testsupport::waitUntil([] { return !LogCollector::isCollecting(); }, std::chrono::seconds(30));
        EXPECT_FALSE(GetingLogsWindowController::sharedGetingLogsWindow()->isVisible());
        EXPECT_FALSE(GetingLogsWindowController::sharedGetingLogsWindow()->loadingImgView()->isSpinning());
        const QStringList client = archives("*MacClientLog-*.zip");
        // Two matches also give an empty path, so a second run in one test passes only if the
        // first archive was removed or overwritten.
        return client.size() == 1 ? VemoraGlobal::appCachePath() + "/" + client[0] : QString();
    }

    std::unique_ptr<testsupport::TempXdg> xdg;
    FolderOpener opener;
};

} // namespace

TEST_F(ServerLogTest, ReplyOf513BytesIsPackedWith512Dropped)
{
    // 512 goes first, so a server log kept by the 513 run cannot spoil its count of zero.
    for (int size : {512, 513}) {
        SCOPED_TRACE(size);
        ScriptedHttpServer server([&](const ScriptedRequest &) { return ScriptedReply::status(200, zipLike(size)); });
        const QString archive = collect(server.port());
        ASSERT_FALSE(archive.isEmpty());
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests()[0].target, "/remote/logcat?operation=11");
        const Unzip list = unzip({"-l", archive});
        EXPECT_EQ(list.exitCode, 0);
        EXPECT_TRUE(list.out.contains("client.log"));
        // Compares two booleans: the entry must be absent at 512 and present at 513.
        EXPECT_EQ(list.out.contains("serverlog-"), size == 513) << list.out.toStdString();
        EXPECT_EQ(unzip({"-t", archive}).exitCode, 0);
        EXPECT_EQ(archives("serverlog-*.zip").size(), size == 513 ? 1 : 0);
        EXPECT_TRUE(archives("*.zip.*").isEmpty()) << "no temporary file left";
    }
    EXPECT_EQ(opener.opened.size(), 2);
}

TEST_F(ServerLogTest, RefusingReceiverIsGivenUpAfterTenSeconds)
{
    // A server opened and destroyed at once leaves a port where nothing listens. Loopback refuses
    // immediately, so the time measured below is the caller's own giving up.
    std::uint16_t port = 0;
    {
        ScriptedHttpServer gone([](const ScriptedRequest &) { return ScriptedReply::status(200); });
        port = gone.port();
    }
    QElapsedTimer clock;
    clock.start();
    // The outer optional tells that the callback ran, the inner one whether it brought bytes; a
    // failure is thus distinct from no answer yet.
    std::optional<std::optional<QByteArray>> got;
    ServerLogOptions options;
    options.port = port;
    HttpPort::getServerLog([&](const std::optional<QString> &, const std::optional<QByteArray> &bytes) { got = bytes; },
                           options);
    ASSERT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(25)));
    EXPECT_FALSE(got->has_value());
    EXPECT_GE(clock.elapsed(), 9500);
    EXPECT_LT(clock.elapsed(), 13000);
}

TEST_F(ServerLogTest, TricklingReceiverIsCutAtTwentySecondsAndALargeOneAtTheCap)
{
    // One byte each 500 ms would take 50,000 s for the whole body. The connection is never silent
    // for long, so a limit on the total time has to end it, after about 40 bytes.
    ScriptedHttpServer trickle([](const ScriptedRequest &) {
        ScriptedReply reply = ScriptedReply::status(200, zipLike(100000));
        reply.chunkBytes = 1;
        reply.chunkDelayMs = 500;
        return reply;
    });
    QElapsedTimer clock;
    clock.start();
    const QString archive = collect(trickle.port());
    EXPECT_GE(clock.elapsed(), 19000);
    EXPECT_LT(clock.elapsed(), 24000);
    // Losing the receiver's log does not lose the client's: the archive is still made, without
    // that entry.
    EXPECT_TRUE(archives("serverlog-*.zip").isEmpty());
    EXPECT_FALSE(archive.isEmpty());

    ScriptedHttpServer large([](const ScriptedRequest &) { return ScriptedReply::status(200, zipLike(300000)); });
    std::optional<std::optional<QByteArray>> got;
    ServerLogOptions options;
    options.port = large.port();
    options.maxBytes = 200000;
    // Restarted because the clock already holds the 20 s of the trickling part.
    clock.restart();
    HttpPort::getServerLog([&](const std::optional<QString> &, const std::optional<QByteArray> &bytes) { got = bytes; },
                           options);
    ASSERT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(25)));
    EXPECT_FALSE(got->has_value());
    // Well under the 10 s and 20 s limits, so the 200,000-byte cap ended the transfer; the single
    // request shows that it was not tried again.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(large.requestCount(), 1);
}

TEST_F(ServerLogTest, NotConnectedMakesNoRequest)
{
    ScriptedHttpServer server([](const ScriptedRequest &) { return ScriptedReply::status(200, zipLike(2000)); });
    // Undoes only the flag from SetUp. The device stays chosen and the server would answer with
    // 2000 bytes, enough to be packed, so the flag alone must prevent the request.
    VemoraGlobal::setIsConnected(false);
    ServerLogOptions options;
    options.port = server.port();
    LogCollector::getLogsItemClickPack(options);
    EXPECT_FALSE(GetingLogsWindowController::sharedGetingLogsWindow()->isVisible());
    ASSERT_TRUE(testsupport::waitUntil([] { return !LogCollector::isCollecting(); }, std::chrono::seconds(20)));
    EXPECT_EQ(archives("*MacClientLog-*.zip").size(), 1);
    // Wall-clock: a request would reach the server over loopback, on its thread and time.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), 0);
}

#include "TestServerLog.moc"
