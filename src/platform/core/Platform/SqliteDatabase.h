#pragma once
// A connection to one SQLite file: our stand-in for the object database's
// handle. Values only ever reach SQL as bound parameters; the SQL texts given
// to prepare() and exec() are our own constants.
//
// Thread rule: a connection belongs to the thread that opened it (open one
// per calling thread; SQLite's own file locks keep the threads apart). A busy
// timeout makes a writer on one thread wait for another instead of failing.

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace Platform {

class SqliteDatabase {
public:
    // Milliseconds a statement waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens (creating when missing) the file. Empty on failure, after a log line.
    static std::unique_ptr<SqliteDatabase> open(const QString &path);

    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;
    ~SqliteDatabase();

    // A prepared statement; finalized when it goes out of scope.
    class Statement {
    public:
        bool valid() const { return m_stmt != nullptr; }
        // Parameter indexes start at 1.
        void bind(int index, const QString &text);
        void bind(int index, std::optional<double> value); // none and NaN bind NULL
        void bindInt(int index, std::int64_t value);
        // SQLITE_ROW, SQLITE_DONE or an error code (logged).
        int step();
        QString columnText(int column) const;
        std::optional<double> columnOptionalDouble(int column) const;
        std::int64_t columnInt(int column) const;

    private:
        friend class SqliteDatabase;
        struct Finalizer {
            void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
        };
        Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
        sqlite3 *m_db = nullptr;
        std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    };

    // A write transaction (BEGIN IMMEDIATE: the write lock is taken at once,
    // so two writers never deadlock on a lock upgrade). Rolled back when it
    // goes out of scope without commit().
    class Transaction {
    public:
        explicit Transaction(SqliteDatabase &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        bool active() const { return m_active; }
        bool commit();

    private:
        SqliteDatabase &m_db;
        bool m_active = false;
    };

    Statement prepare(const char *sql);
    // Runs our own fixed SQL text (no values in it). False after a log line on error.
    bool exec(const char *sql);
    // PRAGMA user_version: the schema version of the file.
    int userVersion();
    bool setUserVersion(int version);
    bool tableExists(const char *name);
    // Rows changed by the last statement.
    int changes() const;
    // True when the file's header is not SQLite's: reading it failed with "file is not a database".
    bool isNotADatabase();

private:
    struct Closer {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    explicit SqliteDatabase(sqlite3 *db) : m_db(db) {}
    std::unique_ptr<sqlite3, Closer> m_db;
};

} // namespace Platform
