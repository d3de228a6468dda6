#pragma once
// A thin layer over SQLite for the program's three database files.
//
// - Open never creates a missing file; Create makes a new empty one (used only when the user's
//   databases are first set up).
// - Every value reaches a statement as a bound parameter; statement text is constant.
// - Result columns are fetched by name, matched without regard to ASCII letter case. A NULL or
//   absent column reads as the null value the caller gives (0 or "").
// - One connection may be used from several threads. Each connection carries one recursive lock:
//   every statement holds it while it runs, a Query cursor holds it from its first row to its end,
//   and a Transaction holds it from BEGIN to COMMIT or ROLLBACK, so another thread's statement can
//   never fall into the middle of someone else's transaction or cursor.
// - Every connection waits up to kBusyTimeoutMs when the file is locked by another connection.
// - Nothing throws: failures come back as results that default to failure, with SQLite's message.
// - A file that can be read but not written (a read-only or full file system) is opened for reading
//   only; its writes fail.
// - Damage SQLite meets in a file, and writes that fail for want of space or access, are also handed
//   to one process-wide observer (SetDatabaseFailureObserver), whoever ran the statement.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace palaver {

// One bound value: NULL, an integer, a real or a text (held by the value).
class DbValue
{
public:
    enum class Kind { Null, Integer, Real, Text };

    DbValue() = default;
    DbValue(std::nullptr_t) {}
    DbValue(int value) : m_kind(Kind::Integer), m_integer(value) {}
    DbValue(long value) : m_kind(Kind::Integer), m_integer(value) {}
    DbValue(long long value) : m_kind(Kind::Integer), m_integer(value) {}
    DbValue(unsigned value) : m_kind(Kind::Integer), m_integer(value) {}
    DbValue(double value) : m_kind(Kind::Real), m_real(value) {}
    DbValue(const char* value) : m_kind(Kind::Text), m_text(value ? value : "") {}
    DbValue(std::string_view value) : m_kind(Kind::Text), m_text(value) {}
    DbValue(const std::string& value) : m_kind(Kind::Text), m_text(value) {}
    DbValue(std::string&& value) : m_kind(Kind::Text), m_text(std::move(value)) {}
    DbValue(bool) = delete; // say which integer is meant

    Kind GetKind() const { return m_kind; }
    int64_t Integer() const { return m_integer; }
    double Real() const { return m_real; }
    std::string_view Text() const { return m_text; }

private:
    Kind m_kind = Kind::Null;
    int64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_text;
};

using DbParams = std::vector<DbValue>;

// The outcome of a statement that returns no rows.
struct DbResult
{
    bool ok = false;
    int code = 1;      // SQLite's (extended) result code; 0 on success
    int changes = 0;   // rows changed by an INSERT, UPDATE or DELETE
    std::string error; // SQLite's message, empty on success
    explicit operator bool() const { return ok; }
};

// The outcome of a single-value SELECT.
struct DbScalar
{
    bool ok = false;
    bool isNull = true; // no row, or a NULL in the first column
    int64_t value = 0;  // the first column of the first row; 0 when isNull
    int code = 1;       // SQLite's (extended) result code; 0 on success
    std::string error;
    explicit operator bool() const { return ok; }
};

namespace detail {
struct Connection;
}

// A statement failed in a way the user must hear of: the file is damaged (SQLITE_CORRUPT,
// SQLITE_NOTADB) or a write could not be made (the disk is full, an I/O error, no write access).
struct DatabaseFailure
{
    std::filesystem::path file;
    int code = 0;         // SQLite's extended result code
    int systemErrno = 0;  // the operating system's error behind it, when SQLite knows one
    std::string message;  // SQLite's message
    bool bDamaged = false; // damage; otherwise a failed write
};

using DatabaseFailureObserver = std::function<void(const DatabaseFailure&)>;

// Installs the observer (empty: none). It runs on the thread of the failed statement while that
// connection is locked, so it must not use the database itself.
void SetDatabaseFailureObserver(DatabaseFailureObserver observer);

// True when a result code says the file is damaged.
bool IsDamageCode(int code);

// A cursor on the rows of one SELECT. Move-only; it holds the connection's lock for its whole life,
// so walk it to the end (or Finalize it) promptly.
class Query
{
public:
    Query() = default;
    Query(Query&&) noexcept;
    Query& operator=(Query&&) noexcept;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();

    // False when the statement failed (to prepare, bind or step); Error() then says why.
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    // SQLite's extended result code of the failure (0 while there is none; 1 for a failure that is
    // not SQLite's own, such as a closed connection).
    int Code() const { return m_ok ? 0 : m_code; }
    // True after the last row, after a failure, and for a cursor that holds no statement.
    bool Eof() const { return m_eof; }
    // Moves to the next row; false at the end or on a failure (Ok() tells them apart).
    bool NextRow();
    // Ends the cursor and releases the connection's lock.
    void Finalize();

    int NumFields() const;
    // The result column with this name (ASCII case ignored), or -1.
    int FieldIndex(std::string_view name) const;
    bool FieldIsNull(std::string_view name) const;
    int GetIntField(std::string_view name, int nullValue = 0) const;
    int64_t GetInt64Field(std::string_view name, int64_t nullValue = 0) const;
    std::string GetStringField(std::string_view name, std::string_view nullValue = {}) const;
    // The same by an index obtained from FieldIndex (for loops over many rows).
    bool FieldIsNull(int index) const;
    int GetIntField(int index, int nullValue = 0) const;
    int64_t GetInt64Field(int index, int64_t nullValue = 0) const;
    std::string GetStringField(int index, std::string_view nullValue = {}) const;

private:
    friend class Database;
    friend class Statement;
    void Step();

    std::shared_ptr<detail::Connection> m_conn;
    std::unique_lock<std::recursive_mutex> m_lock;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ownsStmt = true; // false for a cursor on a Statement's prepared statement
    bool m_ok = false;
    bool m_eof = true;
    int m_code = 1;
    std::string m_error;
};

class Database;

// A statement prepared once and run many times with different values (batches of inserts).
// Used by one thread at a time; each Execute or ExecQuery takes the connection's lock.
class Statement
{
public:
    Statement() = default;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool Ok() const { return m_stmt != nullptr; }
    const std::string& Error() const { return m_error; }
    DbResult Execute(const DbParams& params = {});
    // The cursor must end before the statement is run again or destroyed.
    Query ExecQuery(const DbParams& params = {});

private:
    friend class Database;
    std::shared_ptr<detail::Connection> m_conn;
    sqlite3_stmt* m_stmt = nullptr;
    uint64_t m_generation = 0; // the opening of the connection the statement was prepared on
    std::string m_error;
};

class Database
{
public:
    static constexpr int kBusyTimeoutMs = 5000;

    Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens an existing file for reading and writing; false (and no file made) when it is missing
    // or is not a database. Closes an earlier connection first. A file SQLite can read but cannot
    // open for writing (a read-only or full file system: a file in write-ahead-log mode needs its
    // shared-memory file) is opened for reading only, as it stands on disk, when no journal or log
    // beside it holds changes still to be applied; IsReadOnly then tells, and LastOpenError and
    // LastOpenCode keep why writing is not possible.
    bool Open(const std::filesystem::path& path);
    // Creates a new database file; false when the file already exists or cannot be made.
    bool Create(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;
    // Open for reading only (see Open).
    bool IsReadOnly() const;
    const std::string& LastOpenError() const { return m_openError; }
    // SQLite's extended result code of the last failed open (0 when none), and the operating
    // system's error behind it.
    int LastOpenCode() const { return m_openCode; }
    int LastOpenErrno() const { return m_openErrno; }

    // Runs statements that take no values, such as a schema (several statements separated by ";").
    DbResult ExecScript(std::string_view sql);
    // One INSERT, UPDATE or DELETE (or any statement without rows).
    DbResult ExecDML(std::string_view sql, const DbParams& params = {});
    // One SELECT; the cursor stands on its first row (or at Eof).
    Query ExecQuery(std::string_view sql, const DbParams& params = {});
    // The integer in the first column of the first row.
    DbScalar ExecScalar(std::string_view sql, const DbParams& params = {});
    Statement Prepare(std::string_view sql);

    // Reclaims free pages (VACUUM). Must not run inside a transaction.
    DbResult Compact();

    // Makes fn callable from SQL on this connection as name(arg1, ..., argN), for example from a
    // TEMP trigger. fn gets the arguments as text (NULL reads as "") and the call gives NULL. It
    // runs on the thread of the statement that calls it, with the connection's lock held; an
    // exception leaving it fails that statement. Only statements and TEMP triggers of this
    // connection may call it, never a view or trigger stored in the file, so a crafted file cannot
    // make the program run it. Registering a name again replaces the earlier function. The
    // function lives until the connection closes; a later Open needs it registered again. False
    // when the connection is not open or SQLite refuses the name or count (-1 .. 127).
    bool RegisterFunction(const std::string& name, int nArgs,
                          std::function<void(const std::vector<std::string>&)> fn);

private:
    friend class Transaction;
    bool OpenWith(const std::filesystem::path& path, int flags, bool bSnapshot = false);

    std::shared_ptr<detail::Connection> m_conn;
    std::string m_openError;
    int m_openCode = 0;
    int m_openErrno = 0;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless committed. Holds the
// connection's lock throughout; the owning thread's own statements (the lock is recursive) run
// inside the transaction, other threads' statements wait for its end.
class Transaction
{
public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // False when BEGIN failed (the connection is closed or busy past the timeout).
    bool Ok() const { return m_active; }
    const std::string& Error() const { return m_error; }
    // COMMIT; on failure the transaction is rolled back. Either way the lock is released.
    bool Commit();
    void Rollback();

private:
    std::shared_ptr<detail::Connection> m_conn;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_active = false;
    std::string m_error;
};

// Escapes "%", "_" and "\" in text from outside so that it matches itself in a LIKE pattern
// written with ESCAPE '\'.
std::string EscapeLikePattern(std::string_view text);

} // namespace palaver
