/*
 * Runs the process-wide log in a temporary folder and checks the file it writes. Both tests
 * initialise it, write lines, flush, read the file back and then shut the log down, so that the
 * next test can start it in a folder of its own.
 */
#include "Platform/Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace Platform;

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(Log, LevelsFilterAndErrorLinesAreWrittenBeforeTheCallReturns)
{
    testsupport::TempXdg xdg;
    const QString folder = xdg.root() + "/cache/com.vemora.VemoraPub";
    ASSERT_TRUE(Log::init(folder));
    EXPECT_EQ(Log::level(), 15);

    LogError("zuno, error line {}", 1);
    // Synchronous: on disk without any flush.
    EXPECT_TRUE(readAll(Log::currentFile()).contains("zuno, error line 1"));

    LogInfo("info line {} {}", QString("text"), 2.5);
    LogDebug("debug line");
    LogVerbose("verbose line");
    qWarning("from Qt");
    // Lines below error level need not be on disk yet, so the file is read only after this.
    Log::flush();
    const QByteArray text = readAll(Log::currentFile());
    EXPECT_TRUE(text.contains("info line text 2.5"));
    EXPECT_TRUE(text.contains("debug line"));
    EXPECT_FALSE(text.contains("verbose line"));
    EXPECT_TRUE(text.contains("Qt: from Qt"));
    // Each line names where it was written.
    EXPECT_TRUE(text.contains("TestLog.cpp:"));
    // The folder holds only our daily file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    Log::shutdown();
}

TEST(Log, DailyCapDropsFurtherLinesWithOneNoticeAndPeerTextIsCut)
{
    testsupport::TempXdg xdg;
    ASSERT_TRUE(Log::init(xdg.root() + "/cache/com.vemora.VemoraPub"));
    // 500 lines of over 1000 bytes each come to more than 500,000 bytes, far beyond this cap of
    // 65,536.
    Log::setDailyCap(64 * 1024);
    const std::string chunk(1000, 'p');
    for (int i = 0; i < 500; ++i)
        LogInfo("line {} {}", i, chunk);
    LogError("error after the cap");
    Log::flush();
    const QByteArray text = readAll(Log::currentFile());
    // Restored because the cap belongs to the shared log and would otherwise carry over into later
    // tests.
    Log::setDailyCap(Log::kDefaultDailyCap);
    Log::shutdown();
    EXPECT_LE(text.size(), 64 * 1024);
    EXPECT_TRUE(text.contains("line 0 ppp"));
    EXPECT_FALSE(text.contains("line 499"));
    EXPECT_FALSE(text.contains("error after the cap"));
    EXPECT_EQ(text.count("log cap of 65536 bytes reached for today"), 1);

    const QByteArray peer(16 << 20, 'x');
    const std::string cut = peerText(peer);
    EXPECT_EQ(cut, std::string(kPeerTextLimit, 'x') + "... (16777216 bytes in all)");
    EXPECT_EQ(peerText(QByteArray("short")), "short");
    // The limit counts characters here, not bytes: U+00E9 takes two bytes in UTF-8, so 2048 kept
    // characters make 4096 bytes before the suffix.
    EXPECT_EQ(peerText(QString(3000, QChar(0xe9))).size(),
              2048u * 2 + std::string("... (3000 characters in all)").size());
}
