// Receiving a file the receiver shares: the prompt's answers (time-out,
// decline, save, dialog cancel), the download against a Range-aware local
// server, every way it can fail (never a corrupt file reported as done), the
// length file, and a download that outlives its session.
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "App/Md5String.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "FileExchange/VESessionDownloader.h"
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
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

// One-shot timers that fire when the test says so.
struct HandTimers {
    struct State {
        bool active = false;
        double seconds = 0;
        std::function<void()> fire;
    };
    std::map<std::string, std::shared_ptr<State>> timers;
    SessionTimerFactory factory()
    {
        return [this](const std::string &name) -> SessionTimerPtr {
            struct T : SessionTimer {
                std::shared_ptr<State> s;
                void startRepeating(double sec, std::function<void()> f) override { *s = {true, sec, std::move(f)}; }
                void startOneShot(double sec, std::function<void()> f) override { *s = {true, sec, std::move(f)}; }
                void stop() override { s->active = false; }
                bool isActive() const override { return s->active; }
            };
            auto t = std::make_unique<T>();
            t->s = timers[name] = std::make_shared<State>();
            return t;
        };
    }
    bool fire(const std::string &name)
    {
        auto s = timers[name];
        if (!s || !s->active)
            return false;
        s->active = false;
        auto f = s->fire;
        f();
        return true;
    }
};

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
        prompt->setTimerFactory(timers.factory());
        prompt->setDelegate(&recorder);
        prompt->setDownloadIdleTimeoutMs(1500);
        prompt->setSavePanelRunner([this](const QString &suggested, std::function<void(std::optional<QString>)> done) {
            suggestedNames.push_back(suggested);
            done(chosenPath);
        });
    }
    void TearDown() override
    {
        prompt->setDelegate(nullptr);
        prompt->setSavePanelRunner(nullptr);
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

    std::unique_ptr<testsupport::TempXdg> xdg;
    HandTimers timers;
    Recorder recorder;
    ReceiveFileWindowController *prompt = nullptr;
    std::optional<QString> chosenPath;
    std::vector<QString> suggestedNames;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ReceiveFileTest, PromptAnswersTimeoutDeclineAndDialogCancel)
{
    offer("http://127.0.0.1:9/x");
    EXPECT_TRUE(prompt->isVisible());
    ASSERT_TRUE(timers.timers["receiveFileShowTimer"]);
    EXPECT_DOUBLE_EQ(timers.timers["receiveFileShowTimer"]->seconds, 10.0);
    EXPECT_TRUE(prompt->receiveTipsLabel()->text().contains("Room 1"));
    EXPECT_EQ(prompt->receiveFileNameLabel()->text(), "report.bin");
    ASSERT_TRUE(timers.fire("receiveFileShowTimer"));
    EXPECT_EQ(recorder.answers, std::vector<long>{2});
    EXPECT_FALSE(prompt->isVisible());

    offer("http://127.0.0.1:9/x");
    prompt->cancelBtnClickAction();
    EXPECT_FALSE(timers.timers["receiveFileShowTimer"]->active);
    EXPECT_FALSE(timers.fire("receiveFileShowTimer"));

    offer("http://127.0.0.1:9/x");
    chosenPath.reset(); // the save dialog is cancelled
    prompt->saveBtnClickAction();
    EXPECT_EQ(recorder.answers, (std::vector<long>{2, 0, 0}));
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_EQ(prompt->runningDownloads(), 0);

    // An offer missing a value keeps the previous texts; the timer still runs.
    offer("", "other.bin");
    EXPECT_EQ(prompt->receiveFileNameLabel()->text(), "report.bin");
    EXPECT_TRUE(timers.timers["receiveFileShowTimer"]->active);
    // A receiver name is shown as text, never as markup.
    offer("http://127.0.0.1:9/x", "a.bin");
    prompt->updateUI("<b>Room</b> & co", "a.bin", "http://127.0.0.1:9/x");
    EXPECT_TRUE(prompt->receiveTipsLabel()->text().contains("&lt;b&gt;Room&lt;/b&gt; &amp; co"));
}

TEST_F(ReceiveFileTest, OfferedNameIsReducedToAPlainFileName)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.ini", "win.ini"},
        {"..", "download"},
        {"", "download"},
        {".bashrc", "bashrc"},
        {"a\nb\x01.txt", "ab.txt"},
        {"Mes données.pdf", "Mes données.pdf"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ReceiveFileWindowController::plainFileName(in), out) << in.toStdString();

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
        {"server goes silent",
         [&](auto &r) {
             ScriptedReply reply = ScriptedReply::file(data, r);
             reply.sendBodyBytes = 1000;
             reply.closeAfter = false;
             return reply;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder{};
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

// A download whose session ended before it completed reports to nobody: not
// to the ended session's delegate (gone: ASan would see the use) and not to
// the next session's.
TEST_F(ReceiveFileTest, CompletionAfterTheSessionEndedReportsNothing)
{
    const QByteArray data = pattern(40000);
    ScriptedHttpServer server([&](const ScriptedRequest &r) {
        ScriptedReply reply = ScriptedReply::file(data, r);
        reply.chunkBytes = 4000;
        reply.chunkDelayMs = 50;
        return reply;
    });
    auto ended = std::make_unique<Recorder>();
    prompt->setDelegate(ended.get());
    chosenPath = dir.filePath("late.bin");
    offer(QStringLiteral("http://127.0.0.1:%1/late.bin").arg(server.port()));
    prompt->saveBtnClickAction();
    EXPECT_EQ(ended->answers, std::vector<long>{1});
    ASSERT_EQ(prompt->runningDownloads(), 1);
    // The session ends and its view is released; the next session takes the prompt.
    prompt->setDelegate(nullptr);
    ended.reset();
    Recorder next;
    prompt->setDelegate(&next);
    ASSERT_TRUE(testsupport::waitUntil([&] { return prompt->runningDownloads() == 0; }, std::chrono::seconds(10)));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(next.statuses.empty());
    EXPECT_TRUE(next.answers.empty());
    EXPECT_EQ(readFile(*chosenPath), data); // the file itself is still saved

    // Likewise a prompt shown in the ended session does not answer for it.
    auto old = std::make_unique<Recorder>();
    prompt->setDelegate(old.get());
    offer("http://127.0.0.1:9/x");
    prompt->setDelegate(nullptr);
    old.reset();
    prompt->setDelegate(&next);
    timers.fire("receiveFileShowTimer");
    EXPECT_TRUE(next.answers.empty());
    EXPECT_FALSE(prompt->isVisible());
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
