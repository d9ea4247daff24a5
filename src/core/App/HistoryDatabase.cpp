#include "App/HistoryDatabase.h"

#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/SqliteDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <string>

using Platform::SqliteDatabase;

namespace {

std::atomic<int> g_schemaVersion{HistoryDatabase::kCurrentSchemaVersion};

constexpr const char *kHistoryTable = "HistoryDeviceList";
constexpr const char *kConnectByIpTable = "ConnectByIpDeviceList";

// The migration message of the system log (the product's own text).
constexpr const char *kMigrationMessage = "数据结构会自动迁移";

// Builds SQL around one of the two table names above (our constants, never outside text).
std::string sql(const char *before, const char *table, const char *after = "")
{
    return std::string(before) + table + after;
}

bool createTable(SqliteDatabase &db, const char *table)
{
    return db.exec(sql("CREATE TABLE IF NOT EXISTS ", table,
                       " (deviceIp TEXT PRIMARY KEY NOT NULL,"
                       " deviceName TEXT NOT NULL DEFAULT '',"
                       " timeInterval REAL)")
                       .c_str());
}

// Rebuilds a table of the version-0 file in the current shape. The old
// table may declare its columns differently (a time stamp that may not be
// NULL), so the rows are copied into a new table rather than altered in place.
bool rebuildFromVersion0(SqliteDatabase &db, const char *table, bool keepTimeStamps)
{
    if (!db.tableExists(table))
        return createTable(db, table);
    const std::string tmp = std::string(table) + "_migrating";
    const std::string create = "CREATE TABLE " + tmp +
                               " (deviceIp TEXT PRIMARY KEY NOT NULL,"
                               " deviceName TEXT NOT NULL DEFAULT '',"
                               " timeInterval REAL)";
    const std::string copy = "INSERT INTO " + tmp +
                             " (deviceIp, deviceName, timeInterval)"
                             " SELECT deviceIp, COALESCE(deviceName, ''), " +
                             (keepTimeStamps ? "timeInterval" : "NULL") + " FROM " + table +
                             " WHERE deviceIp IS NOT NULL";
    const std::string drop = sql("DROP TABLE ", table);
    const std::string rename = "ALTER TABLE " + tmp + " RENAME TO " + table;
    return db.exec(create.c_str()) && db.exec(copy.c_str()) && db.exec(drop.c_str()) && db.exec(rename.c_str());
}

// Brings the file to the configured schema version. The check is repeated
// inside the write transaction, so when two threads open a file of an old
// version at once only one of them migrates (and prints the message).
bool bringUpToDate(SqliteDatabase &db)
{
    const int target = g_schemaVersion.load();
    if (db.userVersion() >= target)
        return true;

    SqliteDatabase::Transaction t(db);
    if (!t.active())
        return false;
    const int onDisk = db.userVersion();
    if (onDisk < 0)
        return false;
    if (onDisk >= target)
        return t.commit();

    const bool fresh = onDisk == 0 && !db.tableExists(kHistoryTable) && !db.tableExists(kConnectByIpTable);
    bool ok = true;
    if (fresh) {
        ok = createTable(db, kHistoryTable) && createTable(db, kConnectByIpTable);
    } else {
        Platform::SysLog("{}", kMigrationMessage);
        if (onDisk < 1) {
            // Records of version 0 keep their history time stamps; the
            // typed-address records lose theirs.
            ok = rebuildFromVersion0(db, kHistoryTable, true) && rebuildFromVersion0(db, kConnectByIpTable, false);
        }
        ok = ok && createTable(db, kHistoryTable) && createTable(db, kConnectByIpTable);
    }
    ok = ok && db.setUserVersion(target) && t.commit();
    if (!ok) {
        Platform::LogError("database schema update from version {} to {} failed", onDisk, target);
        return false;
    }
    // Readers on the main thread then never wait for the history queue's writes.
    db.exec("PRAGMA journal_mode = WAL");
    return true;
}

// A file at the database's place that is not a database (another program's,
// or a broken header) is kept for the user under a new name, with its journal
// files, and a new database is made in its place. Threads that find it at once
// move it once: the others then find the new file.
void moveAside(const QString &path)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto again = SqliteDatabase::open(path); !again || !again->isNotADatabase())
        return;
    const QString suffix = ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    for (const char *part : {"", "-wal", "-shm"}) {
        const QString from = path + QLatin1String(part);
        if (!QFileInfo::exists(from))
            continue;
        const QString to = from + suffix;
        if (QFile::rename(from, to))
            Platform::LogError("the history database {} is not a database: kept as {}, a new one is made", from, to);
        else
            Platform::LogError("the history database {} is not a database and cannot be moved aside", from);
    }
}

// Opens the default database on the calling thread, at the configured version.
std::unique_ptr<SqliteDatabase> openDefault()
{
    if (!Platform::Paths::ensureDir(Platform::Paths::dataDir())) {
        Platform::LogError("cannot make the database folder {}", Platform::Paths::dataDir());
        return nullptr;
    }
    const QString path = Platform::Paths::databaseFile();
    auto db = SqliteDatabase::open(path);
    if (db && db->isNotADatabase()) {
        db.reset();
        moveAside(path);
        db = SqliteDatabase::open(path);
    }
    if (db && !bringUpToDate(*db))
        return nullptr;
    return db;
}

struct Row {
    QString deviceIp;
    QString deviceName;
    std::optional<double> timeInterval;
};

bool upsert(SqliteDatabase &db, const char *table, const Row &row)
{
    auto s = db.prepare(sql("INSERT INTO ", table,
                            " (deviceIp, deviceName, timeInterval) VALUES (?1, ?2, ?3)"
                            " ON CONFLICT (deviceIp) DO UPDATE SET"
                            " deviceName = excluded.deviceName, timeInterval = excluded.timeInterval")
                            .c_str());
    s.bind(1, row.deviceIp);
    s.bind(2, row.deviceName);
    s.bind(3, row.timeInterval);
    return s.step() == SQLITE_DONE;
}

void upsertInTransaction(const char *table, const Row &row)
{
    auto db = openDefault();
    if (!db)
        return;
    SqliteDatabase::Transaction t(*db);
    if (!t.active())
        return;
    if (upsert(*db, table, row))
        t.commit();
}

std::vector<Row> selectRows(const char *table, const QString *ip)
{
    std::vector<Row> rows;
    auto db = openDefault();
    if (!db)
        return rows;
    auto s = db->prepare(
        sql("SELECT deviceIp, deviceName, timeInterval FROM ", table, ip ? " WHERE deviceIp = ?1" : "").c_str());
    if (ip)
        s.bind(1, *ip);
    while (s.valid() && s.step() == SQLITE_ROW)
        rows.push_back({s.columnText(0), s.columnText(1), s.columnOptionalDouble(2)});
    return rows;
}

template <typename Record>
Record toRecord(Row &&r)
{
    return Record{std::move(r.deviceIp), std::move(r.deviceName), r.timeInterval};
}

template <typename Record>
std::vector<Record> toRecords(std::vector<Row> &&rows)
{
    std::vector<Record> out;
    out.reserve(rows.size());
    for (Row &r : rows)
        out.push_back(toRecord<Record>(std::move(r)));
    return out;
}

template <typename Record>
std::optional<Record> selectOne(const char *table, const QString &ip)
{
    if (ip.isEmpty())
        return std::nullopt;
    auto rows = selectRows(table, &ip);
    if (rows.empty())
        return std::nullopt;
    return toRecord<Record>(std::move(rows.front()));
}

} // namespace

void HistoryDatabase::configure(int schemaVersion)
{
    g_schemaVersion.store(schemaVersion);
    openDefault();
}

int HistoryDatabase::configuredSchemaVersion() { return g_schemaVersion.load(); }

void HistoryDatabase::insertOrUpdateHistory(const HistoryDeviceList &record)
{
    upsertInTransaction(kHistoryTable, {record.deviceIp, record.deviceName, record.timeInterval});
}

std::vector<HistoryDeviceList> HistoryDatabase::selectAllHistory()
{
    return toRecords<HistoryDeviceList>(selectRows(kHistoryTable, nullptr));
}

std::optional<HistoryDeviceList> HistoryDatabase::selectHistoryByIp(const QString &ip)
{
    return selectOne<HistoryDeviceList>(kHistoryTable, ip);
}

void HistoryDatabase::insertOrUpdateConnectByIp(const ConnectByIpDeviceList &record)
{
    upsertInTransaction(kConnectByIpTable, {record.deviceIp, record.deviceName, record.timeInterval});
}

void HistoryDatabase::deleteConnectByIp(const QString &ip)
{
    auto db = openDefault();
    if (!db)
        return;
    SqliteDatabase::Transaction t(*db);
    if (!t.active())
        return;
    auto s = db->prepare(sql("DELETE FROM ", kConnectByIpTable, " WHERE deviceIp = ?1").c_str());
    s.bind(1, ip);
    if (s.step() == SQLITE_DONE)
        t.commit();
}

std::vector<ConnectByIpDeviceList> HistoryDatabase::selectAllConnectByIp()
{
    return toRecords<ConnectByIpDeviceList>(selectRows(kConnectByIpTable, nullptr));
}

std::optional<ConnectByIpDeviceList> HistoryDatabase::selectConnectByIpByIp(const QString &ip)
{
    return selectOne<ConnectByIpDeviceList>(kConnectByIpTable, ip);
}

void HistoryDatabase::insertConnectByIpKeepingNewest(const ConnectByIpDeviceList &record)
{
    auto db = openDefault();
    if (!db)
        return;
    SqliteDatabase::Transaction t(*db);
    if (!t.active())
        return;

    auto known = db->prepare(sql("SELECT 1 FROM ", kConnectByIpTable, " WHERE deviceIp = ?1").c_str());
    known.bind(1, record.deviceIp);
    if (known.step() != SQLITE_ROW) {
        auto count = db->prepare(sql("SELECT COUNT(*) FROM ", kConnectByIpTable).c_str());
        const std::int64_t stored = count.step() == SQLITE_ROW ? count.columnInt(0) : 0;
        // Room for the new record: the oldest go first; a record without a
        // time stamp counts as older than any with one.
        const std::int64_t excess = stored - (kMaxConnectByIpRecords - 1);
        if (excess > 0) {
            auto drop = db->prepare(sql("DELETE FROM ", kConnectByIpTable,
                                        " WHERE deviceIp IN (SELECT deviceIp FROM ConnectByIpDeviceList"
                                        " ORDER BY timeInterval ASC, deviceIp ASC LIMIT ?1)")
                                        .c_str());
            drop.bindInt(1, excess);
            if (drop.step() != SQLITE_DONE)
                return; // the transaction rolls back: nothing changes
        }
    }
    if (upsert(*db, kConnectByIpTable, {record.deviceIp, record.deviceName, record.timeInterval}))
        t.commit();
}
