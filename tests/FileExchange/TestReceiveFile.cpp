// Receiving a file the receiver shares: the prompt's answers (time-out with
// its countdown, decline, Escape, save, dialog cancel), its width against long
// peer names, the download against a Range-aware local server, every way it
// can fail (never a corrupt file reported as done), the length file, and the
// ways a download is stopped: its Cancel, a stall, the end of its session.
#include "DrivenTime.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "App/Md5String.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "FileExchange/VESessionDownloader.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Platform/Localized.h"
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <map>

namespace {

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + 5) & 0xff);
    return b;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Recorder : ReceiveFileWinOperator {
    std::vector<long> answers, statuses;
    void buttonClickEvent(long answer) override { answers.push_back(answer); }
    void downloadStatChanged(long status) override { statuses.push_back(status); }
};

class ReceiveFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xdg = std::make_unique<testsupport::TempXdg>();
        prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
        prompt->setTimerFactory(time.factory());
        prompt->setDelegate(&recorder);
        prompt->setDownloadMaxBytes(0);
        prompt->setSavePanelRunner([this](const QString &suggested, std::function<void(std::optional<QString>)> done) {
            suggestedNames.push_back(suggested);
            done(chosenPath);
        });
    }
    void TearDown() override
    {
        prompt->setDelegate(nullptr); // stops what is still running
        prompt->setSavePanelRunner(nullptr);
        prompt->setTimerFactory(nullptr);
        prompt->close();
    }
    void offer(const QString &url, const QString &name = "report.bin")
    {
        prompt->showWindow();
        prompt->updateUI("Room 1", name, url);
    }
    bool waitStatus(size_t n = 1, int ms = 8000)
    {
        return testsupport::waitUntil([&] { return recorder.statuses.size() >= n; }, std::chrono::milliseconds(ms));
    }
    void pressEscape()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(prompt, &press);
    }
    // A download that runs until it is stopped: a long body in small pieces.
    static ScriptedReply endlessBody(const ScriptedRequest &)
    {
        ScriptedReply reply;
        reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000";
        reply.endless = QByteArray(1000, 'x');
        reply.chunkDelayMs = 10;
        return reply;
    }
    // Starts a download from the server to `name` in the temporary folder and
    // waits for its first bytes.
    bool startRunningDownload(const ScriptedHttpServer &server, const QString &name)
    {
        chosenPath = dir.filePath(name);
        offer(QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port()).arg(name));
        prompt->saveBtnClickAction();
        return testsupport::waitUntil([&] {
            return prompt->shownDownload() && prompt->shownDownload()->downloadedLength() > 0 &&
                   QFile::exists(VESessionDownloader::partialPath(*chosenPath));
        });
    }

    std::unique_ptr<testsupport::TempXdg> xdg;
    testsupport::DrivenTime time;
    Recorder recorder;
    ReceiveFileWindowController *prompt = nullptr;
    std::optional<QString> chosenPath;
    std::vector<QString> suggestedNames;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ReceiveFileTest, PromptAnswersTimeoutDeclineAndDialogCancel)
{
    // Not answered: the prompt counts down the time left, then declines (2).
    offer("http://127.0.0.1:9/x");
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_DOUBLE_EQ(time.interval("receiveFileShowTimer"), 10.0);
    EXPECT_TRUE(prompt->receiveTipsLabel()->text().contains("Room 1"));
    EXPECT_EQ(prompt->receiveFileNameLabel()->text(), "report.bin");
    auto timeLeft = [](int s) { return Localized("ReceiveFile_TimeLeft").replace("%d", QString::number(s)); };
    EXPECT_EQ(prompt->progressLabel()->text(), timeLeft(10));
    EXPECT_TRUE(prompt->progressLabel()->isVisible());
    time.advance(1.0);
    EXPECT_EQ(prompt->progressLabel()->text(), timeLeft(9));
    time.advance(8.0);
    EXPECT_EQ(prompt->progressLabel()->text(), timeLeft(1));
    EXPECT_TRUE(recorder.answers.empty());
    time.advance(1.0);
    EXPECT_EQ(recorder.answers, std::vector<long>{2});
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(time.isActive("receiveFileCountdownTimer"));

    // Declined with its button, then with Escape: 0 each, and no time-out after.
    offer("http://127.0.0.1:9/x");
    prompt->cancelBtnClickAction();
    offer("http://127.0.0.1:9/x");
    pressEscape();
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(time.isActive("receiveFileShowTimer"));
    EXPECT_FALSE(time.isActive("receiveFileCountdownTimer"));
    time.advance(20.0);
    EXPECT_EQ(recorder.answers, (std::vector<long>{2, 0, 0}));

    offer("http://127.0.0.1:9/x");
    chosenPath.reset(); // the save dialog is cancelled
    prompt->saveBtnClickAction();
    EXPECT_EQ(recorder.answers, (std::vector<long>{2, 0, 0, 0}));
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_EQ(prompt->runningDownloads(), 0);

    // An offer missing a value keeps the previous texts; the timer still runs.
    offer("", "other.bin");
    EXPECT_EQ(prompt->receiveFileNameLabel()->text(), "report.bin");
    EXPECT_TRUE(time.isActive("receiveFileShowTimer"));
    // A receiver name is shown as text, never as markup.
    offer("http://127.0.0.1:9/x", "a.bin");
    prompt->updateUI("<b>Room</b> & co", "a.bin", "http://127.0.0.1:9/x");
    EXPECT_TRUE(prompt->receiveTipsLabel()->text().contains("&lt;b&gt;Room&lt;/b&gt; &amp; co"));
    // A screen reader reads what the labels show, not fixed names.
    for (QLabel *label : {prompt->receiveTipsLabel(), static_cast<QLabel *>(prompt->receiveFileNameLabel())}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->text(QAccessible::Name).contains(label == prompt->receiveTipsLabel() ? "co" : "a.bin"))
            << a->text(QAccessible::Name).toStdString();
    }
}

// Long peer names never size the window: the prompt keeps its width (and
// stays on the screen) for a 300- and a 100,000-character name, the name is
// elided in the middle with its extension kept, and the tooltip carries the
// whole name up to the bound.
TEST_F(ReceiveFileTest, LongNamesNeverWidenThePrompt)
{
    offer("http://127.0.0.1:9/x", "short.pdf");
    QCoreApplication::processEvents();
    const int width = prompt->width();
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_LE(width, ReceiveFileWindowController::kWindowWidth);
    for (const int length : {300, 100000}) {
        SCOPED_TRACE(length);
        const QString name = QString(length - 4, QChar('n')) + ".pdf";
        offer("http://127.0.0.1:9/x", name);
        prompt->updateUI(QString(length, QChar('R')), name, "http://127.0.0.1:9/x");
        QCoreApplication::processEvents();
        EXPECT_EQ(prompt->width(), width);
        EXPECT_LE(prompt->frameGeometry().width(), screenWidth);
        EXPECT_LE(prompt->sizeHint().width(), screenWidth);
        const QString shown = prompt->receiveFileNameLabel()->text();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(".pdf")) << shown.toStdString();
        const QString tooltip = prompt->receiveFileNameLabel()->toolTip();
        EXPECT_TRUE(tooltip.startsWith(name.left(100)));
        EXPECT_TRUE(tooltip.endsWith(".pdf"));
        EXPECT_LE(tooltip.size(), ReceiveFileWindowController::kMaxNameChars);
        EXPECT_LE(prompt->fileName().size(), ReceiveFileWindowController::kMaxNameChars);
    }
    offer("http://127.0.0.1:9/x", "short.pdf");
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt->width(), width);
    EXPECT_EQ(prompt->receiveFileNameLabel()->text(), "short.pdf");
}

TEST_F(ReceiveFileTest, OfferedNameIsSuggestedAsAPlainFileName)
{
    offer("http://127.0.0.1:9/x", "../../x");
    chosenPath.reset();
    prompt->saveBtnClickAction();
    ASSERT_EQ(suggestedNames.size(), 1u);
    EXPECT_EQ(suggestedNames[0], "x");
}

TEST_F(ReceiveFileTest, SavedFileArrivesWholeWithItsLengthFile)
{
    const QByteArray data = pattern(1 << 20);
    ScriptedHttpServer server([&](const ScriptedRequest &r) {
        ScriptedReply reply = ScriptedReply::file(data, r);
        reply.chunkBytes = 64 * 1024;
        return reply;
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/share/report.bin").arg(server.port());
    // An earlier file at the chosen path is replaced, never continued.
    chosenPath = dir.filePath("report.bin");
    {
        QFile f(*chosenPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old bytes of an earlier file");
    }
    offer(url);
    prompt->saveBtnClickAction();
    ASSERT_TRUE(waitStatus());
    EXPECT_EQ(recorder.answers, std::vector<long>{1});
    EXPECT_EQ(recorder.statuses, std::vector<long>{1});
    EXPECT_EQ(QCryptographicHash::hash(readFile(*chosenPath), QCryptographicHash::Sha256),
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(*chosenPath)));
    EXPECT_EQ(server.requests().at(0).headers.at("range"), "bytes=0-");
    EXPECT_EQ(prompt->progressLabel()->text(), QDir::toNativeSeparators(dir.path()));
    // The result: OK alone, with the focus (Enter or Space closes it).
    EXPECT_TRUE(prompt->closeBtn()->isVisibleTo(prompt));
    EXPECT_FALSE(prompt->stopDownloadBtn()->isVisibleTo(prompt));
    EXPECT_EQ(prompt->focusWidget(), prompt->closeBtn());

    // The length file: in the user's Caches folder, named by the URL's MD5,
    // a property list that plistutil reads back.
    const QString lengthFile = QDir(Platform::Paths::userCacheRoot()).filePath(md5String(url));
    ASSERT_TRUE(QFile::exists(lengthFile)) << lengthFile.toStdString();
    QProcess plistutil;
    plistutil.start("plistutil", {"-i", lengthFile, "-f", "xml"});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    const QByteArray xml = plistutil.readAllStandardOutput();
    EXPECT_TRUE(xml.contains("<key>" + url.toUtf8() + "</key>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<integer>" + QByteArray::number(data.size()) + "</integer>")) << xml.toStdString();
    EXPECT_EQ(VESessionDownloader::readLengthFile(url).value_or(0), std::uint64_t(data.size()));
}

// Each failure reports "shareFileStatus" 0; the file the user had at the path
// keeps its bytes and no partial file is left behind.
TEST_F(ReceiveFileTest, FailuresReportZeroAndNeverLeaveACorruptFile)
{
    const QByteArray data = pattern(200000);
    struct Case {
        const char *name;
        std::function<ScriptedReply(const ScriptedRequest &)> reply;
        const char *scheme = "http";
        std::uint64_t ceiling = 0; // 0: the downloader's own
    };
    const std::vector<Case> cases = {
        {"404", [](auto &) { return ScriptedReply::status(404, "not here"); }},
        {"500", [](auto &) { return ScriptedReply::status(500); }},
        {"file URL", [](auto &) { return ScriptedReply::status(200); }, "file"},
        {"206 at the wrong start",
         [&](auto &r) {
             ScriptedRequest other = r;
             other.headers["range"] = "bytes=1000-";
             return ScriptedReply::file(data, other);
         }},
        {"206 covering only part of the file",
         [&](auto &r) {
             ScriptedRequest other = r;
             other.headers["range"] = "bytes=0-999";
             return ScriptedReply::file(data, other);
         }},
        {"short body",
         [&](auto &r) {
             ScriptedReply reply = ScriptedReply::file(data, r);
             reply.sendBodyBytes = 150000;
             return reply;
         }},
        {"connection cut mid-body after a pause",
         [&](auto &r) {
             ScriptedReply reply = ScriptedReply::file(data, r);
             reply.sendBodyBytes = 100000;
             reply.chunkBytes = 50000;
             reply.chunkDelayMs = 100;
             return reply;
         }},
        {"announced length over the ceiling", [&](auto &r) { return ScriptedReply::file(data, r); }, "http", 150000},
        {"endless body without a length, past the ceiling",
         [&](auto &) {
             ScriptedReply reply;
             reply.head = "HTTP/1.1 200 OK";
             reply.endless = QByteArray(10000, 'x');
             return reply;
         },
         "http", 150000},
        {"chunked 206 past its announced range",
         [&](auto &) {
             ScriptedReply reply;
             reply.head = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/100\r\nTransfer-Encoding: chunked";
             reply.endless = "400\r\n" + QByteArray(1024, 'x') + "\r\n";
             return reply;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder{};
        prompt->setDownloadMaxBytes(c.ceiling);
        ScriptedHttpServer server(c.reply);
        chosenPath = dir.filePath(QStringLiteral("kept-%1.bin").arg(&c - cases.data()));
        {
            QFile f(*chosenPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's earlier file");
        }
        const QString url = QString::fromLatin1(c.scheme) == "file"
                                ? QStringLiteral("file:///etc/hostname")
                                : QStringLiteral("http://127.0.0.1:%1/f.bin").arg(server.port());
        offer(url);
        prompt->saveBtnClickAction();
        ASSERT_TRUE(waitStatus());
        EXPECT_EQ(recorder.answers, std::vector<long>{1});
        EXPECT_EQ(recorder.statuses, std::vector<long>{0});
        EXPECT_EQ(readFile(*chosenPath), "the user's earlier file");
        EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(*chosenPath)));
    }
}

// The end of the session stops its download at once: the part file goes, the
// earlier file at the path stays, nothing is reported (not to the ended
// session's delegate, gone: ASan would see the use; not to the next one), and
// the window says why. The peer sees the connection close.
TEST_F(ReceiveFileTest, SessionEndStopsItsDownloads)
{
    ScriptedHttpServer server(endlessBody);
    auto ended = std::make_unique<Recorder>();
    prompt->setDelegate(ended.get());
    ASSERT_TRUE(startRunningDownload(server, "late.bin"));
    EXPECT_EQ(ended->answers, std::vector<long>{1});
    ASSERT_EQ(prompt->runningDownloads(), 1);
    // The session ends and its view is released; the next session takes the prompt.
    prompt->setDelegate(nullptr);
    ended.reset();
    EXPECT_EQ(prompt->runningDownloads(), 0);
    EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(*chosenPath)));
    EXPECT_FALSE(QFile::exists(*chosenPath));
    EXPECT_EQ(prompt->progressLabel()->text(), Localized("ReceiveFile_ConnectionEnded"));
    EXPECT_TRUE(prompt->closeBtn()->isVisibleTo(prompt));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(2)));
    Recorder next;
    prompt->setDelegate(&next);
    ASSERT_TRUE(testsupport::drainMainQueue()); // where a late report of the ended download would be
    EXPECT_TRUE(next.statuses.empty());
    EXPECT_TRUE(next.answers.empty());

    // Likewise a prompt shown in the ended session closes with it and does
    // not answer for it.
    auto old = std::make_unique<Recorder>();
    prompt->setDelegate(old.get());
    offer("http://127.0.0.1:9/x");
    prompt->setDelegate(nullptr);
    old.reset();
    EXPECT_FALSE(prompt->isVisible());
    prompt->setDelegate(&next);
    time.advance(11.0);
    EXPECT_TRUE(next.answers.empty());
}

// Cancel in the progress window (or Escape there) stops the download: the
// part file goes, nothing is reported, the window says it was cancelled.
TEST_F(ReceiveFileTest, CancelFromTheProgressWindowStopsTheDownload)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        recorder = Recorder{};
        ScriptedHttpServer server(endlessBody);
        ASSERT_TRUE(startRunningDownload(server, escape ? "esc.bin" : "cancel.bin"));
        EXPECT_TRUE(prompt->stopDownloadBtn()->isVisibleTo(prompt));
        EXPECT_FALSE(prompt->cancelBtn()->isVisibleTo(prompt));
        if (escape)
            pressEscape();
        else
            prompt->stopDownloadBtn()->click();
        EXPECT_EQ(prompt->runningDownloads(), 0);
        EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(*chosenPath)));
        EXPECT_FALSE(QFile::exists(*chosenPath));
        EXPECT_EQ(prompt->progressLabel()->text(), Localized("ReceiveFile_Cancelled"));
        EXPECT_EQ(prompt->focusWidget(), prompt->closeBtn());
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(2)));
        ASSERT_TRUE(testsupport::drainMainQueue()); // where a late report of the cancelled download would be
        EXPECT_EQ(recorder.answers, std::vector<long>{1});
        EXPECT_TRUE(recorder.statuses.empty());
    }
}

// A transfer that moves less than the stall amount within the stall time
// fails as stalled ("shareFileStatus" 0, part file removed): one that went
// silent and one that trickles. The stall time is driven.
TEST_F(ReceiveFileTest, StalledTransferFails)
{
    const QByteArray data = pattern(200000);
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickle" : "silent");
        recorder = Recorder{};
        ScriptedHttpServer server([&](const ScriptedRequest &r) {
            ScriptedReply reply = ScriptedReply::file(data, r);
            reply.sendBodyBytes = trickle ? -1 : 1000;
            reply.chunkBytes = 100;
            reply.chunkDelayMs = trickle ? 5 : 0;
            reply.closeAfter = false;
            return reply;
        });
        ASSERT_TRUE(startRunningDownload(server, "stall.bin"));
        ASSERT_TRUE(time.isActive("receiveFileStallTimer"));
        EXPECT_DOUBLE_EQ(time.interval("receiveFileStallTimer"), VESessionDownloader::kStallSeconds);
        time.advance(VESessionDownloader::kStallSeconds - 1);
        EXPECT_TRUE(recorder.statuses.empty());
        time.advance(1.0);
        EXPECT_EQ(recorder.statuses, std::vector<long>{0});
        EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(*chosenPath)));
        EXPECT_FALSE(QFile::exists(*chosenPath));
        EXPECT_TRUE(prompt->progressLabel()->text().startsWith("stalled"))
            << prompt->progressLabel()->text().toStdString();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(2)));
    }
}

// The speed reported with each chunk is the byte count of the last window
// longer than 1 s before it; the first chunk closes the first window alone.
// The clock moves 0.6 s per chunk.
TEST_F(ReceiveFileTest, SpeedIsTheLastWindowLongerThanOneSecond)
{
    const QByteArray data = pattern(8 * 4000);
    ScriptedHttpServer server([&](const ScriptedRequest &r) {
        ScriptedReply reply = ScriptedReply::file(data, r);
        reply.chunkBytes = 4000;
        reply.chunkDelayMs = 40;
        return reply;
    });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls; // chunk, window
    bool done = false;
    VESessionDownloader downloader(
        QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dir.filePath("speed.bin"), nullptr,
        [&](std::uint64_t chunk, std::uint64_t window, std::uint64_t) { calls.emplace_back(chunk, window); },
        [&](const std::optional<QString> &) { done = true; });
    auto now = std::chrono::steady_clock::now();
    downloader.setClock([&] { return now += std::chrono::milliseconds(600); });
    downloader.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, std::chrono::seconds(10)));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].second, 0u);
    EXPECT_EQ(calls[1].second, calls[0].first);
    EXPECT_EQ(calls[2].second, calls[0].first); // 0.6 s since the window closed: still open
    EXPECT_EQ(calls[3].second, calls[1].first + calls[2].first);
}
