// The log folder's archive helpers: deleting old archives and zipping a
// folder that holds its own archive. unzip judges what we wrote.

#include "TestSupport.h"

#include "App/LogArchive.h"
#include "App/VemoraGlobal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// Builds small log folders in a temporary place, runs the archive helpers on them and compares the
// complete folder listing with the expected one, so a file too many shows as clearly as a file too
// few. Archives are read back with the unzip tool and not with our own code. Messages are checked
// by capturing stderr around the call. The helpers here write, read and list files, and missing
// parent folders are created on writing.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(content), content.size());
}

// A file that cannot be opened reads as empty, so compare the result only with content that is not
// empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList namesIn(const QString &folder)
{
    // Hidden and System are needed to see everything: a leftover temporary file may start with a
    // dot, and Qt lists a symbolic link with a missing target only as a system entry. The sort is
    // case-sensitive, so "VemoraMacClientLog.zip" comes before "byom.log" in expected lists.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QStringList archiveListing(const QString &zip)
{
    // The -Z1 option prints bare entry names, one per line; folders end in a slash. Sorting makes
    // the order inside the archive irrelevant.
    const testsupport::ToolResult r = testsupport::runTool("unzip", {"-Z1", zip});
    EXPECT_EQ(r.exitCode, 0);
    QStringList names = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

QByteArray randomBytes(size_t n)
{
    // The fixed seed gives the same bytes on each call with the same size, so a test can produce
    // the expected content again instead of keeping it. Random bytes hardly compress, which keeps
    // an archive about as large as its input.
    std::mt19937 gen(7);
    QByteArray b(qsizetype(n), '\0');
    for (char &c : b)
        c = char(gen());
    return b;
}

class LogArchiveTest : public ::testing::Test {
protected:
    testsupport::TempXdg folders;
    QString logDir() const { return folders.root() + "/logs"; }
};

} // namespace

TEST_F(LogArchiveTest, DeletesClientArchivesAndServerArchivesOnlyWhenAsked)
{
    const QStringList all = {
        "VemoraMacClientLog-2026-12-17.zip", // the client's archive
        "serverlog-192.168.1.20.zip",        // the receiver's archive
        "com.vemora.VemoraPub 2026-12-17.log",
        "serverlog-notes.txt",          // not an archive
        "VemoraMacClientLog-draft.txt", // not an archive
        "holiday.zip",
    };
    struct Case {
        bool deleteServerLog;
        QStringList deleted;
    };
    const Case cases[] = {
        {false, {"VemoraMacClientLog-2026-12-17.zip"}},
        {true, {"VemoraMacClientLog-2026-12-17.zip", "serverlog-192.168.1.20.zip"}},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh folder, since the previous one has deleted some of the
        // files.
        QDir(logDir()).removeRecursively();
        for (const QString &name : all)
            writeFile(logDir() + "/" + name, "x");

        ::testing::internal::CaptureStderr();
        VemoraGlobal::deleteZipFilesInLogDirectory(logDir(), c.deleteServerLog);
        const std::string log = ::testing::internal::GetCapturedStderr();

        // The expected rest is the full list minus the deleted names: five files stay without the
        // server flag and four with it. "holiday.zip" stays in both cases, so the ending .zip
        // alone is not enough to be deleted.
        QStringList kept = all;
        for (const QString &gone : c.deleted) {
            kept.removeAll(gone);
            EXPECT_NE(log.find("Deleted: " + gone.toStdString()), std::string::npos) << log;
        }
        kept.sort();
        EXPECT_EQ(namesIn(logDir()), kept) << "isDeleteServerLog " << c.deleteServerLog;
    }
}

TEST_F(LogArchiveTest, ClientStemDropsTheBundleNameBlanks)
{
    // The stem is the bundle name without blanks plus "MacClientLog"; leading, inner and trailing
    // blanks all go.
    EXPECT_EQ(LogArchive::clientLogStem("Vemora"), "VemoraMacClientLog");
    EXPECT_EQ(LogArchive::clientLogStem(" Vemora Room Pub "), "VemoraRoomPubMacClientLog");

    writeFile(logDir() + "/VemoraRoomPubMacClientLog-1.zip", "x");
    // This name still has the blanks, so it does not begin with the stem and must survive the
    // deletion.
    writeFile(logDir() + "/Vemora Room PubMacClientLog-1.zip", "x");
    LogArchive::deleteZipFiles(logDir(), false, "Vemora Room Pub");
    EXPECT_THAT(namesIn(logDir()), ElementsAre("Vemora Room PubMacClientLog-1.zip"));
}

TEST_F(LogArchiveTest, UnlistableFolderIsOneSystemLogLine)
{
    ::testing::internal::CaptureStderr();
    VemoraGlobal::deleteZipFilesInLogDirectory(folders.root() + "/missing", true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error reading directory: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Deleted"), std::string::npos);
}

TEST_F(LogArchiveTest, ArchiveOfTheFolderHoldingItNeverContainsItself)
{
    writeFile(logDir() + "/vemora.log", "first day\n");
    writeFile(logDir() + "/byom.log", randomBytes(300 * 1024));
    writeFile(logDir() + "/updates/package.bin", "pkg");
    QDir().mkpath(logDir() + "/empty");
    // The link is there to show that it is left out: the listing below has no "link" entry,
    // whatever it points to.
    ASSERT_EQ(::symlink("/etc/hostname", (logDir() + "/link").toLocal8Bit().constData()), 0);
    // An archive of an earlier run at the same name is replaced, not archived.
    const QString dest = logDir() + "/VemoraMacClientLog.zip";
    writeFile(dest, "an older archive");

    // The destination spelled another way still names the same file.
    ::testing::internal::CaptureStderr();
    // The path goes through "updates/..", so that folder must already exist. A plain text
    // comparison of paths would miss that this is the destination and could pack the archive into
    // itself.
    ASSERT_TRUE(VemoraGlobal::zipFolderAtPath(logDir(), logDir() + "/./updates/../VemoraMacClientLog.zip"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Folder successfully zipped!"), std::string::npos);

    EXPECT_EQ(testsupport::runTool("unzip", {"-tq", dest}).exitCode, 0);
    // The empty folder has an entry of its own, so unpacking brings it back. Neither the link nor
    // the archive appears.
    EXPECT_THAT(archiveListing(dest),
                ElementsAre("byom.log", "empty/", "updates/", "updates/package.bin", "vemora.log"));
    EXPECT_EQ(testsupport::runTool("unzip", {"-p", dest, "byom.log"}).out, randomBytes(300 * 1024));
    // No temporary file is left behind.
    EXPECT_EQ(namesIn(logDir()),
              (QStringList{"VemoraMacClientLog.zip", "byom.log", "empty", "link", "updates", "vemora.log"}));

    // A second run archives the same contents again, not the first archive.
    ASSERT_TRUE(VemoraGlobal::zipFolderAtPath(logDir(), dest));
    EXPECT_THAT(archiveListing(dest),
                ElementsAre("byom.log", "empty/", "updates/", "updates/package.bin", "vemora.log"));
}

TEST_F(LogArchiveTest, FailedWriteLeavesNoPartialFileAndKeepsTheOldArchive)
{
    // 512 KiB of random bytes cannot shrink below the 64 KiB limit set in the child, so the write
    // is certain to hit it.
    writeFile(logDir() + "/big.log", randomBytes(512 * 1024));
    const QString dest = logDir() + "/VemoraMacClientLog.zip";
    writeFile(dest, "an older archive");

    // A child whose files may not grow past 64 KiB: the write fails midway.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write returns an error instead and the helper's own failure path runs. The limit is set
        // in the child only, so the test process can go on writing files.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is reversed: 0 means the zip reported failure, as it should. _exit skips
        // the exit handlers and buffered output the child inherited from the test process.
        _exit(VemoraGlobal::zipFolderAtPath(logDir(), dest) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells a normal exit from a death by signal, for which the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the zip must report failure";

    EXPECT_EQ(namesIn(logDir()), (QStringList{"VemoraMacClientLog.zip", "big.log"}));
    EXPECT_EQ(readFile(dest), "an older archive");
}

TEST_F(LogArchiveTest, MissingFolderOrDestinationFolderFails)
{
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(VemoraGlobal::zipFolderAtPath(folders.root() + "/missing", folders.root() + "/a.zip"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to zip the folder."), std::string::npos);

    writeFile(logDir() + "/a.log", "x");
    EXPECT_FALSE(VemoraGlobal::zipFolderAtPath(logDir(), folders.root() + "/no/such/folder/a.zip"));
    // Looks at the destination of the first call: a missing source folder must not leave an empty
    // archive behind.
    EXPECT_FALSE(QFileInfo::exists(folders.root() + "/a.zip"));
}
