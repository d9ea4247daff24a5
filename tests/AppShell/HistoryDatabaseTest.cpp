// The device-history database: schema version, migration from version 0,
// add-or-update by address, lookups, deletion and the cap of five typed
// addresses. The sqlite3 tool seeds old files and reads what we wrote.

#include "TestSupport.h"

#include "App/HistoryDatabase.h"
#include "App/VemoraGlobal.h"
#include "HistoryDevicesView/ConnectByIpDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceList.h"
#include "Platform/Paths.h"
#include "Platform/SqliteDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// Drives the history database through its public calls and checks the results, sometimes through
// the same calls and sometimes through the sqlite3 tool, so that a mistake made alike in writing
// and reading still shows. Each test gets its own data folder from the fixture, and the database
// path is asked for when it is needed, so the order of the tests does not matter. Migration is
// observed in two ways: by counting this message in the captured stderr and by reading
// user_version from the file. The cap tests call HistoryDatabase directly, because they need both
// the write that trims and the write that does not.
const std::string kMigrationMessage = "数据结构会自动迁移";

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests compare the result with exactly 0 or 1, which tells a migration that ran twice
// from one that ran once.
int count(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Runs the SQL against the database file of the current test folder, outside our own code. Rows
// come back one per line and the outer white space is trimmed, so a value's own leading or
// trailing blanks cannot be checked this way. A failing tool marks the test as failed, but the
// output is still returned and the test goes on.
QString sqlite(const QString &sql)
{
    const testsupport::ToolResult r = testsupport::runTool("sqlite3", {Platform::Paths::databaseFile(), sql});
    EXPECT_EQ(r.exitCode, 0) << sql.toStdString();
    return QString::fromUtf8(r.out).trimmed();
}

// How the file of the first release looks: the same two tables, time stamps
// that may not be NULL, user_version 0.
void seedVersion0()
{
    // The sqlite3 tool creates a missing file but not a missing folder, so the folder must exist
    // first. ASSERT leaves only this helper; the calling test would carry on.
    ASSERT_TRUE(Platform::Paths::ensureDir(Platform::Paths::dataDir()));
    sqlite("CREATE TABLE HistoryDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT NOT NULL,"
           " timeInterval REAL NOT NULL);"
           "CREATE TABLE ConnectByIpDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT NOT NULL,"
           " timeInterval REAL NOT NULL);"
           "INSERT INTO HistoryDeviceList VALUES ('192.168.1.10', 'Room ''A''', 1700000000.5),"
           " ('10.0.0.2', 'Lobby \"B\"', 1690000000);"
           "INSERT INTO ConnectByIpDeviceList VALUES ('192.168.1.10', 'Room ''A''', 1700000100),"
           " ('10.0.0.3', 'Board', 1700000200);"
           "PRAGMA user_version = 0;");
}

// Supplies the separate folder and the launch step. Tests that skip the launch rely on the first
// database call to open, create or migrate the file.
class HistoryDatabaseTest : public ::testing::Test {
protected:
    // Launch: what the application delegate does first.
    static std::string launchCapturingSystemLog()
    {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one stderr capture at a time, so a test must not call this helper
        // while a capture of its own is open.
        VemoraGlobal::migrationConfigWithNewVersion(1);
        return ::testing::internal::GetCapturedStderr();
    }
    testsupport::TempXdg folders; // a new database folder for every test
};

} // namespace

TEST_F(HistoryDatabaseTest, FreshDatabaseIsVersionOneWithoutMigration)
{
    const std::string log = launchCapturingSystemLog();
    EXPECT_EQ(count(log, kMigrationMessage), 0);
    EXPECT_EQ(sqlite("PRAGMA user_version"), "1");
    // Ordering by name makes the tool's output fixed, so the two names can be compared as one text
    // with a line break between them.
    EXPECT_EQ(sqlite("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "ConnectByIpDeviceList\nHistoryDeviceList");
    EXPECT_TRUE(VemoraGlobal::history_selectAll().empty());
    EXPECT_TRUE(VemoraGlobal::history_selectAll_connectByIp().empty());
}

TEST_F(HistoryDatabaseTest, Version0MigratesOnceAndKeepsTheHistory)
{
    seedVersion0();

    EXPECT_EQ(count(launchCapturingSystemLog(), kMigrationMessage), 1);
    EXPECT_EQ(sqlite("PRAGMA user_version"), "1");

    // The two tables come out of the migration differently: device history keeps its time stamps,
    // such as 1700000000.5, while the typed addresses come back without one, although the old file
    // held 1700000100 and 1700000200. The matchers ignore row order, so no sort order is promised
    // here.
    EXPECT_THAT(VemoraGlobal::history_selectAll(),
                UnorderedElementsAre(HistoryDeviceList{"192.168.1.10", "Room 'A'", 1700000000.5},
                                     HistoryDeviceList{"10.0.0.2", "Lobby \"B\"", 1690000000.0}));
    EXPECT_THAT(VemoraGlobal::history_selectAll_connectByIp(),
                UnorderedElementsAre(ConnectByIpDeviceList{"192.168.1.10", "Room 'A'", std::nullopt},
                                     ConnectByIpDeviceList{"10.0.0.3", "Board", std::nullopt}));

    // The migrated tables take records without a time stamp and new ones.
    VemoraGlobal::history_insertOrUpdate_connectByIp({"10.0.0.4", "New", 1800000000.0});
    EXPECT_EQ(VemoraGlobal::history_selectAll_connectByIp().size(), 3u);

    // The next launch finds version 1: nothing to migrate.
    EXPECT_EQ(count(launchCapturingSystemLog(), kMigrationMessage), 0);
    EXPECT_EQ(VemoraGlobal::history_selectAll().size(), 2u);
}

TEST_F(HistoryDatabaseTest, ConcurrentFirstOpensMigrateOnce)
{
    // No launch happens here, so the eight reads themselves race to open and migrate the old file.
    seedVersion0();

    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts and is not resized afterwards, so each
    // thread can write its own element without a lock. The index is captured by value because the
    // loop variable changes while the threads run.
    std::vector<size_t> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = VemoraGlobal::history_selectAll().size(); });
    for (auto &t : threads)
        t.join();
    // Read only after the joins, when no thread can still be logging. One message from eight opens
    // means one thread migrated and the others found the work done; a count of 2 in every slot
    // means none of them saw a table that was missing or half filled.
    EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), kMigrationMessage), 1);
    EXPECT_THAT(seen, ::testing::Each(2u));
}

TEST_F(HistoryDatabaseTest, HostileTextIsStoredIntactAndNeverRunAsSql)
{
    // The texts hold what could be mistaken for SQL: quotes, a statement end, a comment start,
    // LIKE wildcards and SQLite's parameter markers. The last record pairs an empty name with a
    // missing time stamp, and both must come back as they went in.
    const std::vector<HistoryDeviceList> records = {
        {"10.0.0.1", "It's \"quoted\"", 1.0},
        {"10.0.0.2", "x'); DROP TABLE HistoryDeviceList; --", 2.0},
        {"10.0.0.3", "Salle de réunion 会议室 🎥", 3.0},
        {"10.0.0.4' OR '1'='1", "\\ % _ ?1 :name @x $y", 4.0},
        {"10.0.0.5", "", std::nullopt},
    };
    for (const auto &r : records)
        VemoraGlobal::history_insertOrUpdate(r);

    EXPECT_THAT(VemoraGlobal::history_selectAll(), UnorderedElementsAreArray(records));
    EXPECT_EQ(VemoraGlobal::history_selectByIp("10.0.0.4' OR '1'='1"), records[3]);
    // If the address were pasted into the statement, the condition would hold for every row and a
    // record would come back. As a bound value it is just an address nobody stored.
    EXPECT_EQ(VemoraGlobal::history_selectByIp("x' OR '1'='1"), std::nullopt);
    EXPECT_EQ(VemoraGlobal::history_selectByIp("10.0.0.3"), records[2]);
    // The name reached the file as it is, not just round-tripped by our code.
    EXPECT_EQ(sqlite("SELECT deviceName FROM HistoryDeviceList WHERE deviceIp = '10.0.0.1'"), "It's \"quoted\"");
}

TEST_F(HistoryDatabaseTest, AddOrUpdateReplacesByAddress)
{
    VemoraGlobal::history_insertOrUpdate({"192.168.0.5", "Old name", 100.0});
    VemoraGlobal::history_insertOrUpdate({"192.168.0.6", "Other", 150.0});
    VemoraGlobal::history_insertOrUpdate({"192.168.0.5", "New name", 200.0});
    EXPECT_THAT(VemoraGlobal::history_selectAll(),
                UnorderedElementsAre(HistoryDeviceList{"192.168.0.5", "New name", 200.0},
                                     HistoryDeviceList{"192.168.0.6", "Other", 150.0}));

    VemoraGlobal::history_insertOrUpdate_connectByIp({"192.168.0.5", "A", 1.0});
    // The update replaces the whole record: the missing time stamp overwrites 1.0 instead of
    // leaving the old value in place.
    VemoraGlobal::history_insertOrUpdate_connectByIp({"192.168.0.5", "B", std::nullopt});
    EXPECT_THAT(VemoraGlobal::history_selectAll_connectByIp(),
                UnorderedElementsAre(ConnectByIpDeviceList{"192.168.0.5", "B", std::nullopt}));
    // The two record kinds live apart.
    EXPECT_EQ(VemoraGlobal::history_selectAll().size(), 2u);
}

TEST_F(HistoryDatabaseTest, LookupOfEmptyOrUnknownAddressGivesNothing)
{
    // These lookups must come before the first insert, which creates the file and would make the
    // check for its absence meaningless. A null QString and an empty one are both tried, since Qt
    // tells them apart.
    EXPECT_EQ(VemoraGlobal::history_selectByIp(QString()), std::nullopt);
    EXPECT_EQ(VemoraGlobal::history_selectByIp(""), std::nullopt);
    // The empty text never touches the database.
    EXPECT_FALSE(QFileInfo::exists(Platform::Paths::databaseFile()));

    VemoraGlobal::history_insertOrUpdate({"10.1.1.1", "R", 5.0});
    EXPECT_EQ(VemoraGlobal::history_selectByIp("10.1.1.2"), std::nullopt);
    EXPECT_EQ(VemoraGlobal::history_selectByIp("10.1.1.1"), (HistoryDeviceList{"10.1.1.1", "R", 5.0}));
}

TEST_F(HistoryDatabaseTest, DeleteRemovesOnlyThatAddressAndIgnoresUnknownOnes)
{
    VemoraGlobal::history_insertOrUpdate_connectByIp({"10.2.0.1", "A", 1.0});
    VemoraGlobal::history_insertOrUpdate_connectByIp({"10.2.0.2", "B", 2.0});
    VemoraGlobal::history_insertOrUpdate({"10.2.0.1", "A", 1.0});

    // Neither an unknown address nor the empty text may remove anything or fail, so both records
    // are still counted afterwards.
    VemoraGlobal::history_deleteByIp_connectByIp("10.2.0.9");
    VemoraGlobal::history_deleteByIp_connectByIp("");
    EXPECT_EQ(VemoraGlobal::history_selectAll_connectByIp().size(), 2u);

    VemoraGlobal::history_deleteByIp_connectByIp("10.2.0.1");
    EXPECT_THAT(VemoraGlobal::history_selectAll_connectByIp(),
                UnorderedElementsAre(ConnectByIpDeviceList{"10.2.0.2", "B", 2.0}));
    // The device history of the same address stays.
    EXPECT_TRUE(VemoraGlobal::history_selectByIp("10.2.0.1").has_value());
}

namespace {
// Sorts as text so that the cap tests can compare whole lists without relying on the order of the
// select. The test addresses end in a single digit, because as text ".10" would come before ".2".
std::vector<QString> storedAddresses()
{
    std::vector<QString> ips;
    for (const auto &r : HistoryDatabase::selectAllConnectByIp())
        ips.push_back(r.deviceIp);
    std::sort(ips.begin(), ips.end());
    return ips;
}
} // namespace

TEST_F(HistoryDatabaseTest, TypedAddressesAreCappedAtFiveDroppingTheOldest)
{
    for (int i = 1; i <= 5; ++i)
        HistoryDatabase::insertConnectByIpKeepingNewest({QString("10.3.0.%1").arg(i), "R", 100.0 * i});

    // A known address is replaced in place: nothing is dropped.
    HistoryDatabase::insertConnectByIpKeepingNewest({"10.3.0.1", "R again", 900.0});
    EXPECT_EQ(storedAddresses(), (std::vector<QString>{"10.3.0.1", "10.3.0.2", "10.3.0.3", "10.3.0.4", "10.3.0.5"}));

    // A new one pushes out the oldest, now 10.3.0.2.
    HistoryDatabase::insertConnectByIpKeepingNewest({"10.3.0.6", "R", 1000.0});
    EXPECT_EQ(storedAddresses(), (std::vector<QString>{"10.3.0.1", "10.3.0.3", "10.3.0.4", "10.3.0.5", "10.3.0.6"}));
    EXPECT_EQ(HistoryDatabase::selectConnectByIpByIp("10.3.0.1")->deviceName, "R again");
}

TEST_F(HistoryDatabaseTest, CapDropsRecordsWithoutTimeStampFirstAndTrimsAnOverfullTable)
{
    // Seven records, as an older client could leave them; two lost their
    // time stamps in the migration.
    for (int i = 1; i <= 5; ++i)
        HistoryDatabase::insertOrUpdateConnectByIp({QString("10.4.0.%1").arg(i), "R", 100.0 * i});
    HistoryDatabase::insertOrUpdateConnectByIp({"10.4.0.8", "R", std::nullopt});
    HistoryDatabase::insertOrUpdateConnectByIp({"10.4.0.9", "R", std::nullopt});

    HistoryDatabase::insertConnectByIpKeepingNewest({"10.4.0.7", "R", 700.0});
    EXPECT_EQ(storedAddresses(), (std::vector<QString>{"10.4.0.2", "10.4.0.3", "10.4.0.4", "10.4.0.5", "10.4.0.7"}));
}

TEST_F(HistoryDatabaseTest, ConcurrentWritersNeverExceedTheCap)
{
    // The history queue and any other writer: each write checks and trims in
    // one transaction, so their interleaving cannot leave six behind.
    std::vector<std::thread> writers;
    // Four writers with ten records each make 40 different addresses, so no write is a
    // replacement. Only the number of survivors is checked, not which ones they are.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 10; ++i)
                HistoryDatabase::insertConnectByIpKeepingNewest(
                    {QString("10.5.%1.%2").arg(w).arg(i), "R", double(w * 100 + i)});
        });
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(HistoryDatabase::selectAllConnectByIp().size(), size_t(HistoryDatabase::kMaxConnectByIpRecords));
}

TEST_F(HistoryDatabaseTest, AFileThatIsNotADatabaseIsKeptAsideAndANewOneMade)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The cases differ in size as well as content: 32 bytes, less than SQLite's 100-byte header,
    // then 4096 and 608 bytes. The explicit length of 8 takes the signature by count, and the
    // zeros are added as a second array.
    const Case cases[] = {
        {"text", "these are notes, not a database\n"},
        {"binary noise", QByteArray(4096, '\xA5')},
        {"another format's header", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(600, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempXdg own; // each case in a folder of its own
        // Must be asked for after the case's own folder exists; otherwise the path would lie in
        // the fixture's folder and the cases would share one file.
        const QString file = Platform::Paths::databaseFile();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        // Closing flushes the bytes to disk before the database code looks at the file.
        out.close();

        launchCapturingSystemLog();
        VemoraGlobal::history_insertOrUpdate({"10.1.1.1", "R", 5.0});
        EXPECT_EQ(VemoraGlobal::history_selectByIp("10.1.1.1"), (HistoryDeviceList{"10.1.1.1", "R", 5.0}));
        EXPECT_EQ(Platform::SqliteDatabase::open(file)->userVersion(), 1);

        // The old file is still there, unchanged, beside the new one.
        const QStringList aside =
            QFileInfo(file).dir().entryList({QFileInfo(file).fileName() + ".unreadable-*"}, QDir::Files);
        // Exactly one copy means that the launch, the insert, the lookup and the reopening
        // together set a file aside once, and that the new database was not itself taken for
        // unreadable.
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QFileInfo(file).dir().filePath(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
    }
}
