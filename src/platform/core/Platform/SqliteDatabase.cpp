/*
 * Wraps one SQLite connection and its prepared statements, closing the handles with their owners
 * and turning failures into a null, false or an error code. The usual path is open, prepare, bind,
 * step, and then reading columns, which is meaningful only after step() gave SQLITE_ROW.
 * Statements and transactions refer to the connection without owning it, so both must end before
 * it does.
 */
#include "Platform/SqliteDatabase.h"

#include "Platform/Log.h"

#include <cmath>
#include <string>

namespace Platform {

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path)
{
    sqlite3 *raw = nullptr;
    const QByteArray file = path.toUtf8();
    // SQLITE_OPEN_NOMUTEX drops SQLite's own lock around the connection, so two threads must not
    // use it at the same time.
    const int rc = sqlite3_open_v2(file.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<SqliteDatabase> db(new SqliteDatabase(raw)); // closes raw even on failure
    if (rc != SQLITE_OK) {
        LogError("cannot open database {}: {}", path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

SqliteDatabase::~SqliteDatabase() = default;

SqliteDatabase::Statement SqliteDatabase::prepare(const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        LogError("cannot prepare \"{}\": {}", sql, sqlite3_errmsg(m_db.get()));
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return Statement(m_db.get(), stmt);
}

bool SqliteDatabase::exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
        LogError("database statement \"{}\" failed: {}", sql, err ? err : "");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// A newly created file answers 0, so -1 can stand for a failed read.
int SqliteDatabase::userVersion()
{
    Statement s = prepare("PRAGMA user_version");
    if (s.valid() && s.step() == SQLITE_ROW)
        return int(s.columnInt(0));
    return -1;
}

bool SqliteDatabase::isNotADatabase()
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db.get(), "PRAGMA schema_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    // Extended result codes keep the primary code in the low byte, so the mask drops the detail.
    // For example, 266 (SQLITE_IOERR_READ) & 0xff is 10 (SQLITE_IOERR).
    return (rc & 0xff) == SQLITE_NOTADB;
}

bool SqliteDatabase::setUserVersion(int version)
{
    // A pragma takes no bound parameters; the text is built from an integer only.
    const std::string sql = "PRAGMA user_version = " + std::to_string(version);
    return exec(sql.c_str());
}

bool SqliteDatabase::tableExists(const char *name)
{
    Statement s = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!s.valid())
        return false;
    s.bind(1, QString::fromUtf8(name));
    return s.step() == SQLITE_ROW;
}

int SqliteDatabase::changes() const { return sqlite3_changes(m_db.get()); }

void SqliteDatabase::Statement::bind(int index, const QString &text)
{
    if (!m_stmt)
        return;
    const QByteArray u = text.toUtf8();
    // An empty text stays text (never NULL); SQLITE_TRANSIENT copies the bytes.
    sqlite3_bind_text(m_stmt.get(), index, u.isEmpty() ? "" : u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

void SqliteDatabase::Statement::bind(int index, std::optional<double> value)
{
    if (!m_stmt)
        return;
    if (!value || std::isnan(*value))
        sqlite3_bind_null(m_stmt.get(), index);
    else
        sqlite3_bind_double(m_stmt.get(), index, *value);
}

void SqliteDatabase::Statement::bindInt(int index, std::int64_t value)
{
    if (m_stmt)
        sqlite3_bind_int64(m_stmt.get(), index, value);
}

int SqliteDatabase::Statement::step()
{
    if (!m_stmt)
        return SQLITE_MISUSE;
    const int rc = sqlite3_step(m_stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        LogError("database step failed: {}", sqlite3_errmsg(m_db));
    return rc;
}

QString SqliteDatabase::Statement::columnText(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt.get(), column));
    // Must come after sqlite3_column_text(): that call may convert the value to UTF-8, and the
    // count has to be that of the converted bytes. The length is passed on so that text with
    // embedded zero bytes is kept whole.
    const int bytes = sqlite3_column_bytes(m_stmt.get(), column);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

std::optional<double> SqliteDatabase::Statement::columnOptionalDouble(int column) const
{
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(m_stmt.get(), column);
}

std::int64_t SqliteDatabase::Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

// BEGIN fails inside an open transaction, or when another writer holds the lock beyond the busy
// timeout. m_active then stays false, and neither commit() nor the destructor touches the
// database, so callers need to check active() before writing.
SqliteDatabase::Transaction::Transaction(SqliteDatabase &db) : m_db(db) { m_active = m_db.exec("BEGIN IMMEDIATE"); }

SqliteDatabase::Transaction::~Transaction()
{
    if (m_active)
        m_db.exec("ROLLBACK");
}

bool SqliteDatabase::Transaction::commit()
{
    if (!m_active)
        return false;
    // Cleared before COMMIT so that the destructor does not send another ROLLBACK, whichever way
    // this ends.
    m_active = false;
    if (m_db.exec("COMMIT"))
        return true;
    // A COMMIT that fails, for instance on a busy lock, can leave the transaction open, and the
    // next BEGIN on this connection would then fail.
    m_db.exec("ROLLBACK");
    return false;
}

} // namespace Platform
