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
