/*
 * Runs SQL on one SQLite connection shared between threads and turns each SQLite failure into a
 * result value. Database, Statement, Query and Transaction all hold the same detail::Connection,
 * lock its recursive mutex before touching the handle, and check that the handle is still there.
 * Text goes through PrepareOne and BindAll, then either RunToEnd for a plain result or Query::Step
 * for a cursor that keeps the lock. A Statement also compares generations, so it cannot run after
 * a reopening. Failures are read from the connection straight away, because later SQLite calls
 * overwrite them, and the serious ones go on to the process-wide observer.
 */
#include "Database.h"

#include <exception>
#include <sqlite3.h>

#include <system_error>
#include <vector>

namespace palaver {

namespace detail {

// One SQLite connection and the lock that serialises its users. The object lives as long as the
// Database and every Statement and Query made from it; closing only drops the handle.
struct Connection
{
    // Recursive, because a thread that holds a Query or a Transaction goes on running statements
    // on the same connection; a plain mutex would deadlock there.
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    uint64_t generation = 0; // counts the openings, so a statement of an earlier one is refused
    std::filesystem::path path;
    // Opened as the file stands, without SQLite's locks: what it reads may be half of another
    // writer's change, so damage it seems to meet is not the file's.
    bool bSnapshot = false;
    // Why a snapshot cannot be written: the failure of the open for writing.
    std::string readOnlyMessage;
    // The three readOnly fields are written by Database::Open after a snapshot open and read only
    // while bSnapshot is set, so values left from an earlier opening do no harm.
    int readOnlyCode = 0;
    int readOnlyErrno = 0;
};

} // namespace detail

namespace {

constexpr const char* kClosedMessage = "the database is not open";

struct FailureObserverSlot
{
    std::mutex mutex;
    std::shared_ptr<const DatabaseFailureObserver> observer;
};

// A function-local static is built on first use, under the language's own lock, so the slot is
// ready even for a call made during static initialisation.
FailureObserverSlot& ObserverSlot()
{
    static FailureObserverSlot slot;
    return slot;
}

// A failed statement of conn: damage, and failed writes for want of space or access, go to the
// observer. Called with the connection locked, right after the failure (before anything else runs
// on the connection).
void ObserveFailure(const detail::Connection& conn, bool bWrite)
{
    // Without a handle there is no error state to read.
    if (!conn.db)
        return;
    const int code = sqlite3_extended_errcode(conn.db);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. A busy or constraint failure matches neither test below and stays
    // with the caller.
    const int primary = code & 0xff;
    const bool bDamaged = IsDamageCode(code) && !conn.bSnapshot;
    const bool bWriteFailed = bWrite && (primary == SQLITE_FULL || primary == SQLITE_IOERR ||
                                         primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ||
                                         primary == SQLITE_NOMEM || primary == SQLITE_PERM);
    if (!bDamaged && !bWriteFailed)
        return;
    // The pointer is copied under the slot's lock and the call made after releasing it. The
    // observer can therefore install another one without deadlock, and the copy keeps the running
    // one alive if it is replaced meanwhile.
    std::shared_ptr<const DatabaseFailureObserver> observer;
    {
        std::lock_guard lock(ObserverSlot().mutex);
        observer = ObserverSlot().observer;
    }
    if (!observer || !*observer)
        return;
    DatabaseFailure failure;
    failure.file = conn.path;
    failure.code = code;
    failure.systemErrno = sqlite3_system_errno(conn.db);
    failure.message = sqlite3_errmsg(conn.db);
    failure.bDamaged = bDamaged;
    if (conn.bSnapshot && primary == SQLITE_READONLY) {
        // Not written because it could not be opened for writing: that is the reason.
        failure.code = conn.readOnlyCode;
        failure.systemErrno = conn.readOnlyErrno;
        failure.message = conn.readOnlyMessage;
    }
    (*observer)(failure);
}

// A journal or write-ahead log beside the file that may hold changes SQLite has still to apply.
bool HasPendingChanges(const std::filesystem::path& path)
{
    // The suffix is added to the whole file name, so "a.db" gives "a.db-journal" and "a.db-wal". A
    // log that is missing or empty holds nothing to apply.
    for (const char* suffix : {"-journal", "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path.string() + suffix, ec);
        if (!ec && size > 0)
            return true;
    }
    return false;
}

// The path as the file part of an SQLite URI.
std::string UriPath(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // Bytes outside the listed set become %XX, so a "?", "#" or "%" in a file name cannot end the
    // path or start an escape. A space, 0x20, gives "%20": the high nibble 2, then the low nibble
    // 0. The byte must be unsigned, or UTF-8 bytes from 0x80 up could index kHex with a negative
    // number.
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The connection's message describes its latest call, so this must run before another call on db.
// When SQLite could not even allocate a handle, the general text for rc is used.
std::string ErrorOf(sqlite3* db, int rc)
{
    if (db)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

// Binds every value; false with the message on the first failure.
bool BindAll(sqlite3* db, sqlite3_stmt* stmt, const DbParams& params, std::string& error)
{
    // SQLite reports the highest parameter index, not the number of marks: ":a" used twice counts
    // once, and a lone "?3" counts as 3. Checking the count first prevents a forgotten value from
    // silently running as NULL.
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size())) {
        error = "statement takes " + std::to_string(expected) + " values, " +
                std::to_string(params.size()) + " given";
        return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        const int index = static_cast<int>(i) + 1;
        const DbValue& value = params[i];
        int rc = SQLITE_OK;
        switch (value.GetKind()) {
        case DbValue::Kind::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case DbValue::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, index, value.Integer());
            break;
        case DbValue::Kind::Real:
            rc = sqlite3_bind_double(stmt, index, value.Real());
            break;
        case DbValue::Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the text, which a cursor needs because it goes on
            // stepping after the caller's params are gone. The explicit length keeps embedded zero
            // bytes, and an empty string is bound as empty text, not NULL.
            rc = sqlite3_bind_text64(stmt, index, value.Text().data(), value.Text().size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        if (rc != SQLITE_OK) {
            error = ErrorOf(db, rc);
            return false;
        }
    }
    return true;
}

// Prepares exactly one statement; anything but blanks after it is refused.
sqlite3_stmt* PrepareOne(const detail::Connection& conn, std::string_view sql, std::string& error)
{
    sqlite3* db = conn.db;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        error = ErrorOf(db, rc);
        ObserveFailure(conn, false); // reading the schema can meet damage
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Text of only blanks or comments prepares without an error but yields no statement.
    if (!stmt) {
        error = "empty statement";
        return nullptr;
    }
    // tail points just past the first statement. "DELETE FROM t; " passes, while "SELECT 1; SELECT
    // 2" stops at the second S. A trailing comment is refused too. The bound is the view's end,
    // since the text need not be zero-terminated.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') {
            error = "more than one statement";
            sqlite3_finalize(stmt);
            return nullptr;
        }
    }
    return stmt;
}

// Runs a statement that returns no rows to its end.
DbResult RunToEnd(const detail::Connection& conn, sqlite3_stmt* stmt)
{
    sqlite3* db = conn.db;
    DbResult result;
    int rc;
    // Rows are stepped over and dropped, so a statement that happens to return some still runs to
    // completion.
    do {
        rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
        // Code, message and observer come before the reset, while the connection still describes
        // this failure. sqlite3_stmt_readonly decides whether it counts as a failed write.
        result.code = sqlite3_extended_errcode(db);
        result.error = ErrorOf(db, rc);
        ObserveFailure(conn, !sqlite3_stmt_readonly(stmt));
        sqlite3_reset(stmt);
        return result;
    }
    result.ok = true;
    result.code = 0;
    // SQLite keeps the count of the latest INSERT, UPDATE or DELETE, so the number has meaning
    // only after one of those.
    result.changes = sqlite3_changes(db);
    return result;
}

// Leaves code at its default of 1, which marks a failure found here and not reported by SQLite.
DbResult Failed(std::string message)
{
    DbResult result;
    result.error = std::move(message);
    return result;
}

} // namespace

// ---- Query ----

Query::Query(Query&& other) noexcept
{
    *this = std::move(other);
}

Query& Query::operator=(Query&& other) noexcept
{
    if (this != &other) {
        // Ends this cursor first, while m_conn still keeps its own mutex alive. The source is left
        // without statement or lock and at Eof, so its destructor does nothing.
        Finalize();
        m_conn = std::move(other.m_conn);
        m_lock = std::move(other.m_lock);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_ownsStmt = other.m_ownsStmt;
        m_ok = other.m_ok;
        m_eof = std::exchange(other.m_eof, true);
        m_code = other.m_code;
        m_error = std::move(other.m_error);
    }
    return *this;
}

Query::~Query()
{
    Finalize();
}

// Can be called repeatedly. m_ok and m_error are left alone, so the outcome can still be read
// afterwards. The mutex belongs to the thread that locked it, so a cursor must end on the thread
// that started it.
void Query::Finalize()
{
    if (m_stmt) {
        if (m_ownsStmt) {
            sqlite3_finalize(m_stmt);
        } else {
            // A borrowed statement goes back to its Statement ready for the next run; the reset
            // also ends its read of the file, and clearing the bindings frees the copied texts.
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
        m_stmt = nullptr;
    }
    m_eof = true;
    if (m_lock.owns_lock())
        m_lock.unlock();
}

void Query::Step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_eof = false;
        return;
    }
    if (rc != SQLITE_DONE) {
        // The error must be taken before Finalize, which drops m_stmt and lets other threads use
        // the connection.
        m_ok = false;
        m_error = ErrorOf(m_conn->db, rc);
        m_code = sqlite3_extended_errcode(m_conn->db);
        ObserveFailure(*m_conn, !sqlite3_stmt_readonly(m_stmt));
    }
    // The end (or a failure) releases the statement and the connection at once.
    Finalize();
}

bool Query::NextRow()
{
    if (m_eof || !m_stmt)
        return false;
    Step();
    return !m_eof;
}

int Query::NumFields() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

// Looks up the columns of the live statement, so it gives -1 once the cursor has ended, and also
// when the SELECT found no rows. Get indexes while standing on a row. With duplicate names the
// leftmost column wins.
int Query::FieldIndex(std::string_view name) const
{
    if (!m_stmt)
        return -1;
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(m_stmt, i);
        if (column && EqualsAsciiNoCase(column, name))
            return i;
    }
    return -1;
}

bool Query::FieldIsNull(int index) const
{
    // SQLite leaves column reads undefined for a bad index or without a current row. Treating both
    // as NULL is what turns an unknown name, index -1, into the caller's nullValue in each getter.
    if (!m_stmt || m_eof || index < 0 || index >= sqlite3_column_count(m_stmt))
        return true;
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

int64_t Query::GetInt64Field(int index, int64_t nullValue) const
{
    if (FieldIsNull(index))
        return nullValue;
    return sqlite3_column_int64(m_stmt, index);
}

int Query::GetIntField(int index, int nullValue) const
{
    if (FieldIsNull(index))
        return nullValue;
    // Keeps only the low 32 bits of a larger integer: 4294967297 reads as 1. Use GetInt64Field for
    // values that can grow that far.
    return sqlite3_column_int(m_stmt, index);
}

std::string Query::GetStringField(int index, std::string_view nullValue) const
{
    if (FieldIsNull(index))
        return std::string(nullValue);
    // The text must be fetched before its length, because the fetch may convert the value and so
    // change the byte count. Using that length keeps embedded zero bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    const int bytes = sqlite3_column_bytes(m_stmt, index);
    if (!text)
        return std::string(nullValue);
    return std::string(text, static_cast<size_t>(bytes));
}

bool Query::FieldIsNull(std::string_view name) const
{
    return FieldIsNull(FieldIndex(name));
}

int Query::GetIntField(std::string_view name, int nullValue) const
{
    return GetIntField(FieldIndex(name), nullValue);
}

int64_t Query::GetInt64Field(std::string_view name, int64_t nullValue) const
{
    return GetInt64Field(FieldIndex(name), nullValue);
}

std::string Query::GetStringField(std::string_view name, std::string_view nullValue) const
{
    return GetStringField(FieldIndex(name), nullValue);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
{
    *this = std::move(other);
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (m_stmt) {
            // Finalising touches the connection, so it needs the lock even after the Database has
            // closed or gone; m_conn keeps the mutex alive until then.
            std::lock_guard lock(m_conn->mutex);
            sqlite3_finalize(m_stmt);
        }
        m_conn = std::move(other.m_conn);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_generation = other.m_generation;
        m_error = std::move(other.m_error);
    }
    return *this;
}

Statement::~Statement()
{
    if (m_stmt) {
        std::lock_guard lock(m_conn->mutex);
        sqlite3_finalize(m_stmt);
    }
}

DbResult Statement::Execute(const DbParams& params)
{
    if (!m_stmt)
        return Failed(m_error.empty() ? "statement not prepared" : m_error);
    std::lock_guard lock(m_conn->mutex);
    // A statement prepared at generation 1 still belongs to the old handle after Close and Open
    // raise the count to 2. Checking db alone would let it run against the earlier file.
    if (!m_conn->db || m_conn->generation != m_generation)
        return Failed(kClosedMessage);
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(m_stmt);
    std::string error;
    if (!BindAll(m_conn->db, m_stmt, params, error)) {
        sqlite3_clear_bindings(m_stmt);
        return Failed(error);
    }
    DbResult result = RunToEnd(*m_conn, m_stmt);
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return result;
}

Query Statement::ExecQuery(const DbParams& params)
{
    Query query;
    if (!m_stmt) {
        query.m_error = m_error.empty() ? "statement not prepared" : m_error;
        return query;
    }
    query.m_conn = m_conn;
    // The lock moves out with the returned Query. Each failing path releases it by hand, since a
    // failed cursor the caller keeps would otherwise block other threads.
    query.m_lock = std::unique_lock(m_conn->mutex);
    if (!m_conn->db || m_conn->generation != m_generation) {
        query.m_error = kClosedMessage;
        query.m_lock.unlock();
        return query;
    }
    sqlite3_reset(m_stmt);
    if (!BindAll(m_conn->db, m_stmt, params, query.m_error)) {
        sqlite3_clear_bindings(m_stmt);
        query.m_lock.unlock();
        return query;
    }
    query.m_stmt = m_stmt;
    query.m_ownsStmt = false;
    query.m_ok = true;
    // Moves to the first row before returning. An empty result ends here, so the returned cursor
    // is at Eof and has already given up the lock.
    query.Step();
    return query;
}

// ---- Database ----

Database::Database() : m_conn(std::make_shared<detail::Connection>()) {}

Database::~Database()
{
    Close();
}

bool Database::OpenWith(const std::filesystem::path& path, int flags, bool bSnapshot)
{
    std::lock_guard lock(m_conn->mutex);
    // The earlier connection goes before the new one is tried, so a failed open leaves the
    // database closed.
    if (m_conn->db) {
        sqlite3_close_v2(m_conn->db);
        m_conn->db = nullptr;
    }
    m_openError.clear();
    m_openCode = 0;
    m_openErrno = 0;
    sqlite3* db = nullptr;
    // mode=ro with immutable=1 makes SQLite read the file without locks or a shared-memory file,
    // which is why it works where the file system refuses writes.
    const std::string name = bSnapshot ? UriPath(path) + "?mode=ro&immutable=1" : path.string();
    int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX | (bSnapshot ? SQLITE_OPEN_URI : 0),
                             nullptr);
    if (rc != SQLITE_OK) {
        m_openError = ErrorOf(db, rc);
        m_openCode = db ? sqlite3_extended_errcode(db) : rc;
        m_openErrno = db ? sqlite3_system_errno(db) : 0;
        // A failed open usually still returns a handle, which holds the error and must be closed;
        // closing a null one does nothing.
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Reading the schema proves the file is a database (SQLite reads the header lazily).
    char* message = nullptr;
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        m_openError = message ? message : sqlite3_errstr(rc);
        m_openCode = sqlite3_extended_errcode(db);
        m_openErrno = sqlite3_system_errno(db);
        sqlite3_free(message);
        sqlite3_close_v2(db);
        return false;
    }
    // The handle is published and the generation raised only after the schema was read, so users
    // of m_conn never see a half-opened connection. Open failures are told through the m_open
    // fields, not the observer.
    m_conn->db = db;
    m_conn->path = path;
    m_conn->bSnapshot = bSnapshot;
    ++m_conn->generation;
    return true;
}

bool Database::Open(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        Close();
        m_openError = "no database file at " + path.string();
        return false;
    }
    if (OpenWith(path, SQLITE_OPEN_READWRITE))
        return true;
    // Why it cannot be written stays the open's error, whether or not it can be read.
    const std::string error = m_openError;
    const int code = m_openCode;
    const int systemErrno = m_openErrno;
    const int primary = code & 0xff;
    const bool bCannotWrite = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
                              primary == SQLITE_FULL || primary == SQLITE_PERM;
    // Damage, a file that is no database, or a lock held past the timeout gets no second try.
    // Pending changes rule it out as well, since an immutable open ignores the journal and log and
    // would show stale or half-written content.
    const bool bRead = bCannotWrite && !HasPendingChanges(path) &&
                       OpenWith(path, SQLITE_OPEN_READONLY, true);
    m_openError = error;
    m_openCode = code;
    m_openErrno = systemErrno;
    if (bRead) {
        std::lock_guard lock(m_conn->mutex);
        m_conn->readOnlyMessage = error;
        m_conn->readOnlyCode = code;
        m_conn->readOnlyErrno = systemErrno;
    }
    return bRead;
}

bool Database::Create(const std::filesystem::path& path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing counts as
    // existing; following it would let SQLite create a file at the target.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        Close();
        m_openError = "file already exists: " + path.string();
        return false;
    }
    return OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void Database::Close()
{
    std::lock_guard lock(m_conn->mutex);
    if (m_conn->db) {
        // Statements still prepared on the connection are finalised by their owners later.
        sqlite3_close_v2(m_conn->db);
        m_conn->db = nullptr;
    }
}

bool Database::IsOpen() const
{
    std::lock_guard lock(m_conn->mutex);
    return m_conn->db != nullptr;
}

bool Database::IsReadOnly() const
{
    std::lock_guard lock(m_conn->mutex);
    // Asks SQLite instead of bSnapshot, because an ordinary read-write open of a write-protected
    // file can also end up read-only.
    return m_conn->db && sqlite3_db_readonly(m_conn->db, "main") == 1;
}

DbResult Database::ExecScript(std::string_view sql)
{
    std::lock_guard lock(m_conn->mutex);
    if (!m_conn->db)
        return Failed(kClosedMessage);
    // sqlite3_exec needs zero-terminated text, which a view does not promise. It stops at the
    // first failing statement, and those before it stay done unless the script or a Transaction
    // around it rolls them back.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_conn->db, text.c_str(), nullptr, nullptr, &message);
    DbResult result;
    if (rc != SQLITE_OK) {
        result.code = sqlite3_extended_errcode(m_conn->db);
        result.error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        ObserveFailure(*m_conn, false); // a script's writes (schema, pragmas, compaction) are its caller's to tell
        return result;
    }
    result.ok = true;
    result.code = 0;
    result.changes = sqlite3_changes(m_conn->db);
    return result;
}

DbResult Database::ExecDML(std::string_view sql, const DbParams& params)
{
    std::lock_guard lock(m_conn->mutex);
    if (!m_conn->db)
        return Failed(kClosedMessage);
    std::string error;
    sqlite3_stmt* stmt = PrepareOne(*m_conn, sql, error);
    if (!stmt)
        return Failed(error);
    // Declared after the lock, so the statement is finalised before the lock is released on each
    // way out.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
    if (!BindAll(m_conn->db, stmt, params, error))
        return Failed(error);
    return RunToEnd(*m_conn, stmt);
}

Query Database::ExecQuery(std::string_view sql, const DbParams& params)
{
    Query query;
    query.m_conn = m_conn;
    query.m_lock = std::unique_lock(m_conn->mutex);
    if (!m_conn->db) {
        query.m_error = kClosedMessage;
        query.m_lock.unlock();
        return query;
    }
    sqlite3_stmt* stmt = PrepareOne(*m_conn, sql, query.m_error);
    if (!stmt) {
        // "empty statement" and "more than one statement" are refusals made here while SQLite
        // reports 0; m_code then keeps its default of 1, so a failure never carries the success
        // code.
        if (const int code = sqlite3_extended_errcode(m_conn->db))
            query.m_code = code;
        query.m_lock.unlock();
        return query;
    }
    if (!BindAll(m_conn->db, stmt, params, query.m_error)) {
        sqlite3_finalize(stmt);
        query.m_lock.unlock();
        return query;
    }
    query.m_stmt = stmt;
    query.m_ownsStmt = true;
    query.m_ok = true;
    query.Step();
    return query;
}

DbScalar Database::ExecScalar(std::string_view sql, const DbParams& params)
{
    DbScalar result;
    Query query = ExecQuery(sql, params);
    if (!query.Ok()) {
        result.code = query.Code();
        result.error = query.Error();
        return result;
    }
    // No row is a success with isNull set, not an error. The value has to be read before Finalize,
    // and further rows are ignored.
    if (!query.Eof() && !query.FieldIsNull(0)) {
        result.isNull = false;
        result.value = query.GetInt64Field(0);
    }
    query.Finalize();
    if (!query.Ok()) {
        result.code = query.Code();
        result.error = query.Error();
        return result;
    }
    result.ok = true;
    result.code = 0;
    return result;
}

Statement Database::Prepare(std::string_view sql)
{
    Statement statement;
    statement.m_conn = m_conn;
    std::lock_guard lock(m_conn->mutex);
    if (!m_conn->db) {
        statement.m_error = kClosedMessage;
        return statement;
    }
    statement.m_stmt = PrepareOne(*m_conn, sql, statement.m_error);
    // Stamps the statement with the current opening, which Execute and ExecQuery compare. Unlike a
    // cursor, a prepared statement does not keep the lock.
    statement.m_generation = m_conn->generation;
    return statement;
}

DbResult Database::Compact()
{
    // Through ExecScript, damage met here reaches the observer, but a full disk shows only in the
    // returned result.
    return ExecScript("VACUUM;");
}

namespace {

using SqlFunction = std::function<void(const std::vector<std::string>&)>;

void CallSqlFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const auto* fn = static_cast<const SqlFunction*>(sqlite3_user_data(context));
    // SQLite calls this from C code, which an exception must not unwind through, so each one
    // becomes an SQL error that fails the calling statement.
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            const auto* text = sqlite3_value_text(argv[i]);
            const int bytes = sqlite3_value_bytes(argv[i]);
            args.emplace_back(text ? reinterpret_cast<const char*>(text) : "", text ? static_cast<size_t>(bytes) : 0);
        }
        (*fn)(args);
        sqlite3_result_null(context);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "application function failed", -1);
    }
}

void FreeSqlFunction(void* fn)
{
    delete static_cast<SqlFunction*>(fn);
}

} // namespace

// SQLite tells functions apart by name and argument count, so the same name with 1 and with 2
// arguments gives two functions; -1 accepts any number.
bool Database::RegisterFunction(const std::string& name, int nArgs,
                                std::function<void(const std::vector<std::string>&)> fn)
{
    std::lock_guard lock(m_conn->mutex);
    if (!m_conn->db || !fn)
        return false;
    // Owned by SQLite from here: FreeSqlFunction runs when the function is replaced, the
    // connection closes, or the registration fails.
    auto owned = std::make_unique<SqlFunction>(std::move(fn));
    const int rc = sqlite3_create_function_v2(m_conn->db, name.c_str(), nArgs, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              owned.release(), CallSqlFunction, nullptr, nullptr, FreeSqlFunction);
    return rc == SQLITE_OK;
}

// ---- Transaction ----

Transaction::Transaction(Database& db) : m_conn(db.m_conn), m_lock(db.m_conn->mutex)
{
    // The lock is taken before this check and is kept only if BEGIN succeeds. A second Transaction
    // on the same thread gets past the recursive lock, but its BEGIN fails inside the open one,
    // and it gives back only its own level of the lock.
    if (!m_conn->db) {
        m_error = kClosedMessage;
        m_lock.unlock();
        return;
    }
    char* message = nullptr;
    // IMMEDIATE takes SQLite's write lock at once, so waiting for another writer happens here and
    // not at a later statement halfway through the work.
    const int rc = sqlite3_exec(m_conn->db, "BEGIN IMMEDIATE;", nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        ObserveFailure(*m_conn, true);
        m_error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        m_lock.unlock();
        return;
    }
    m_active = true;
}

Transaction::~Transaction()
{
    Rollback();
}

bool Transaction::Commit()
{
    if (!m_active)
        return false;
    // Cleared first so that the destructor's Rollback does nothing and the lock is released once.
    // Ok() returns this flag, so it is false after a successful commit too; the return value tells
    // the outcome.
    m_active = false;
    bool ok = false;
    if (m_conn->db) {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_conn->db, "COMMIT;", nullptr, nullptr, &message);
        ok = rc == SQLITE_OK;
        if (!ok) {
            ObserveFailure(*m_conn, true);
            m_error = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            // Some failures make SQLite roll back by itself, which turns autocommit on again.
            // Others, such as a busy file, leave the transaction open, and it must end before the
            // lock is released.
            if (!sqlite3_get_autocommit(m_conn->db))
                sqlite3_exec(m_conn->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        }
    }
    m_lock.unlock();
    return ok;
}

void Transaction::Rollback()
{
    if (!m_active)
        return;
    m_active = false;
    // Skipped when SQLite has already rolled back, for example after a full disk, since ROLLBACK
    // without a transaction is an error.
    if (m_conn->db && !sqlite3_get_autocommit(m_conn->db))
        sqlite3_exec(m_conn->db, "ROLLBACK;", nullptr, nullptr, nullptr);
    m_lock.unlock();
}

void SetDatabaseFailureObserver(DatabaseFailureObserver observer)
{
    // An empty observer is stored as null. A call already in progress holds its own copy, so the
    // replaced observer may still be running when this returns.
    auto shared = observer ? std::make_shared<const DatabaseFailureObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(ObserverSlot().mutex);
    ObserverSlot().observer = std::move(shared);
}

bool IsDamageCode(int code)
{
    // Extended codes count as well: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11,
    // SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string EscapeLikePattern(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is escaped too, or one in the text would swallow the character after it:
        // 50%\a becomes 50\%\\a. Working by bytes is fine for UTF-8, whose multi-byte characters
        // contain no ASCII bytes. Quotes are untouched, so the result still has to be bound as a
        // parameter.
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace palaver
