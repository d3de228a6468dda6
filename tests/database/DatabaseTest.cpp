/*
 * Runs the database wrapper against real SQLite files, with a temporary folder for each test. Most
 * tests start from MakeRowsDb, whose unique key on writer and n turns a doubled row into a failed
 * insert. Failures are expected as results with an error text, not as exceptions, and tests often
 * count the rows afterwards to prove that a refused statement left nothing behind. The later tests
 * cover what depends on the connection: transactions shared between threads, prepared statements
 * tied to one opening, and callbacks that SQL can call until they are replaced or the connection
 * closes.
 */
#include "Database.h"

#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace palaver;
using palaver::test::TempDir;

namespace {

// A fresh database file with one table of (writer, n, text).
void MakeRowsDb(Database& db, const std::string& path)
{
    // A failed ASSERT in a helper returns only from the helper; the calling test goes on with a
    // database that is not set up. The path must not exist yet, since Create refuses an existing
    // file.
    ASSERT_TRUE(db.Create(path)) << db.LastOpenError();
    // The index covers writer and n together, so different writers may use the same n.
    ASSERT_TRUE(db.ExecScript("CREATE TABLE t (writer INTEGER, n INTEGER, text TEXT);"
                              "CREATE UNIQUE INDEX t_key ON t(writer, n);"));
}

} // namespace

TEST(Database, OpenNeverCreatesAMissingFile)
{
    TempDir dir;
    const std::string path = dir / "missing.db";
    Database db;
    EXPECT_FALSE(db.Open(path));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.LastOpenError().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // And a statement on the unopened connection fails instead of making the file.
    EXPECT_FALSE(db.ExecDML("CREATE TABLE x (a);"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Database, OpenRefusesAFileThatIsNotADatabase)
{
    TempDir dir;
    const std::string path = dir / "text.db";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before Open. SQLite reads a file's header only when it first needs the content, so Open must
    // touch the file to fail here.
    std::ofstream(path) << "this is a page of text, not a database file at all.......\n";
    Database db;
    EXPECT_FALSE(db.Open(path));
    EXPECT_FALSE(db.IsOpen());
}

TEST(Database, CreateRefusesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir / "a.db";
    Database db;
    ASSERT_TRUE(db.Create(path));
    db.ExecScript("CREATE TABLE keep (a);");
    // Closed first, so that the next Create is refused because of the file and not because a
    // connection is still open.
    db.Close();
    EXPECT_FALSE(db.Create(path));
    // The table made earlier is still there, which shows that the refused Create did not empty or
    // replace the file.
    ASSERT_TRUE(db.Open(path));
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM sqlite_master WHERE name = 'keep';").value, 1);
}

TEST(Database, BoundValuesRoundTripUnchanged)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    // The texts hold quotes, LIKE wildcards, UTF-8 and an embedded zero byte. That one needs its
    // length of 8 given, because a plain literal would stop at the zero and store only "nul".
    const std::string texts[] = {"it's", "a\"b", "'; DROP TABLE t; --", "100%_x", "中文标题",
                                 std::string("nul\0byte", 8), ""};
    int n = 0;
    for (const auto& text : texts) {
        auto r = db.ExecDML("INSERT INTO t (writer, n, text) VALUES (?, ?, ?);", {1, n++, text});
        ASSERT_TRUE(r) << r.error;
        EXPECT_EQ(r.changes, 1);
    }
    n = 0;
    for (const auto& text : texts) {
        // The text is bound in the search as well, so a value changed on its way in or out would
        // find no row or compare unequal.
        Query q = db.ExecQuery("SELECT text FROM t WHERE text = ?;", {text});
        ASSERT_TRUE(q.Ok()) << q.Error();
        ASSERT_FALSE(q.Eof()) << "row " << n;
        EXPECT_EQ(q.GetStringField("TEXT"), text) << "row " << n;
        ++n;
    }
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, static_cast<int64_t>(std::size(texts)));
}

TEST(Database, ColumnsByNameWithNullValues)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    // SQLite treats NULLs in a unique index as distinct, so a null n is accepted.
    ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n, text) VALUES (?, ?, ?);", {7, nullptr, nullptr}));
    Query q = db.ExecQuery("SELECT writer AS Writer, n, text FROM t;");
    ASSERT_TRUE(q.Ok());
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetIntField("wRiTeR"), 7);
    // A NULL gives the caller's default, here -1, and not the 0 that a plain integer conversion
    // would produce.
    EXPECT_EQ(q.GetIntField("n", -1), -1);
    EXPECT_EQ(q.GetStringField("text", "none"), "none");
    // An unknown column is handled like a NULL: the default comes back, which is "" or 0 when none
    // is passed.
    EXPECT_EQ(q.GetStringField("no_such_column"), "");
    EXPECT_EQ(q.GetIntField("no_such_column"), 0);
    // Running out of rows is a normal end: NextRow returns false and Eof turns true, but Ok stays
    // true.
    EXPECT_FALSE(q.NextRow());
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.Ok());
}

TEST(Database, ErrorsComeBackAsResults)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    // Each case goes through both ExecDML and ExecQuery. SQLite would run a statement with unbound
    // parameters and take them as NULL, so the wrong number of values has to be caught before the
    // statement runs.
    struct Case
    {
        const char* sql;
        DbParams params;
    } cases[] = {
        {"SELECT * FROM no_such_table;", {}},
        {"INSERT INTO t (writer) VALUES (?);", {}},          // too few values
        {"INSERT INTO t (writer) VALUES (?);", {1, 2}},      // too many values
        {"INSERT INTO t (writer) VALUES (1); DELETE FROM t;", {}}, // two statements
        {"SELEC nonsense", {}},
    };
    for (const auto& c : cases) {
        DbResult r = db.ExecDML(c.sql, c.params);
        EXPECT_FALSE(r) << c.sql;
        EXPECT_FALSE(r.error.empty()) << c.sql;
        Query q = db.ExecQuery(c.sql, c.params);
        EXPECT_FALSE(q.Ok()) << c.sql;
        EXPECT_TRUE(q.Eof()) << c.sql;
    }
    // Checks that the inserts with a wrong number of values, or with a second statement behind
    // them, did not run in part.
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 0) << "a refused statement ran";
    // A unique key clash is a failed result, and the first row stays.
    ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n) VALUES (1, 1);"));
    EXPECT_FALSE(db.ExecDML("INSERT INTO t (writer, n) VALUES (1, 1);"));
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 1);
}

TEST(Database, TransactionRollsBackUnlessCommitted)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    {
        Transaction tx(db);
        ASSERT_TRUE(tx.Ok()) << tx.Error();
        ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n) VALUES (1, 1);"));
    }
    // The block above ended without Commit, so the destructor of tx rolled the insert back.
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 0);
    {
        Transaction tx(db);
        ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n) VALUES (1, 2);"));
        EXPECT_TRUE(tx.Commit());
    }
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 1);
    db.Close();
    // On a closed connection the transaction cannot begin, and the constructor reports that
    // through Ok.
    Transaction closed(db);
    EXPECT_FALSE(closed.Ok());
}

// Four threads insert rows one statement at a time while a fifth holds a transaction of 50 rows
// on the same connection. Whether the fifth commits or rolls back, no row of the four others may
// be lost (pulled into the fifth's transaction and rolled back with it) or doubled.
TEST(Database, OtherThreadsNeverFallIntoATransaction)
{
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "the fifth commits" : "the fifth rolls back");
        TempDir dir;
        Database db;
        MakeRowsDb(db, dir / "a.db");
        // Four writers add 150 rows each, so 600 separate inserts compete with the 50 of the
        // holder.
        constexpr int kWriters = 4;
        constexpr int kRowsEach = 150;
        std::atomic<bool> inTransaction{false};
        std::atomic<int> failures{0};

        std::thread holder([&] {
            Transaction tx(db);
            if (!tx.Ok()) {
                ++failures;
                return;
            }
            // Raised only after the transaction has begun, so the writers make their first inserts
            // while it is open.
            inTransaction = true;
            for (int n = 0; n < 50; ++n) {
                if (!db.ExecDML("INSERT INTO t (writer, n) VALUES (?, ?);", {99, n}))
                    ++failures;
                // Gives the writers a chance to run between two inserts of the transaction, which
                // is where a missing lock would let them in.
                std::this_thread::yield();
            }
            if (commit)
                tx.Commit();
            else
                tx.Rollback();
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            // w is captured by value, because the loop changes it while the thread may still be
            // starting.
            writers.emplace_back([&, w] {
                // Start writing once the fifth thread is inside its transaction.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // The deadline matters when the transaction fails to begin: the holder then
                // returns without raising the flag, and the writers would otherwise spin forever.
                while (!inTransaction && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                for (int n = 0; n < kRowsEach; ++n) {
                    if (!db.ExecDML("INSERT INTO t (writer, n, text) VALUES (?, ?, ?);",
                                    {w, n, "row"}))
                        ++failures;
                }
            });
        }
        // All threads must end before the counts are read, and before the locals they hold by
        // reference go out of scope.
        holder.join();
        for (auto& t : writers)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(inTransaction.load());
        for (int w = 0; w < kWriters; ++w) {
            Query q = db.ExecQuery("SELECT n FROM t WHERE writer = ? ORDER BY n;", {w});
            std::set<int> seen;
            int rows = 0;
            // rows counts what was fetched and seen holds the distinct numbers. Only when both are
            // 150 is nothing lost and nothing doubled.
            for (; !q.Eof(); q.NextRow(), ++rows)
                seen.insert(q.GetIntField("n"));
            EXPECT_EQ(rows, kRowsEach) << "writer " << w;
            EXPECT_EQ(seen.size(), static_cast<size_t>(kRowsEach)) << "writer " << w;
        }
        // 99 is the writer number of the holder, so its 50 rows are all there or all gone.
        EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t WHERE writer = 99;").value, commit ? 50 : 0);
    }
}

TEST(Database, PreparedStatementRunsManyTimesAndDiesWithItsOpening)
{
    TempDir dir;
    const std::string path = dir / "a.db";
    Database db;
    MakeRowsDb(db, path);
    // Compiled once and then run with fresh values each time; a failed run, such as the duplicate
    // key below, is reported by Execute.
    Statement insert = db.Prepare("INSERT INTO t (writer, n, text) VALUES (?, ?, ?);");
    ASSERT_TRUE(insert.Ok()) << insert.Error();
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(insert.Execute({1, n, "x"}));
    EXPECT_FALSE(insert.Execute({1, 0, "dup"})) << "unique key";
    Statement select = db.Prepare("SELECT count(*) AS c FROM t WHERE n >= ?;");
    {
        // The rows are numbered 0 to 9, so 5 of them are at or above 5. The block ends this Query
        // before the statement runs again with another value.
        Query q = select.ExecQuery({5});
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.GetIntField("c"), 5);
    }
    {
        Query q = select.ExecQuery({8});
        EXPECT_EQ(q.GetIntField("c"), 2);
    }
    db.Close();
    // The Statement object outlives the connection here and has to fail cleanly. Opening the same
    // path again does not revive it: it belongs to the earlier opening, not to the Database
    // object.
    EXPECT_FALSE(insert.Execute({1, 50, "closed"}));
    ASSERT_TRUE(db.Open(path));
    EXPECT_FALSE(insert.Execute({1, 51, "reopened"})) << "a statement of an earlier opening ran";
    // Still the 10 rows of the loop, so neither the duplicate nor the two late inserts got in.
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 10);
}

TEST(Database, CompactReclaimsFreePages)
{
    TempDir dir;
    const std::string path = dir / "a.db";
    Database db;
    MakeRowsDb(db, path);
    {
        // One transaction around the 2000 inserts spares a commit for each row.
        Transaction tx(db);
        Statement insert = db.Prepare("INSERT INTO t (writer, n, text) VALUES (1, ?, ?);");
        for (int n = 0; n < 2000; ++n)
            ASSERT_TRUE(insert.Execute({n, std::string(200, 'x')}));
        ASSERT_TRUE(tx.Commit());
    }
    // By default SQLite keeps emptied pages in the file for reuse, so deleting the rows does not
    // shrink it. That is why the size is taken after this and before Compact.
    ASSERT_TRUE(db.ExecDML("DELETE FROM t;"));
    const auto before = std::filesystem::file_size(path);
    ASSERT_TRUE(db.Compact());
    EXPECT_LT(std::filesystem::file_size(path), before / 4);
}

TEST(Database, RegisteredFunctionRunsFromStatementsAndTempTriggers)
{
    TempDir dir;
    const std::string path = dir / "a.db";
    Database db;
    MakeRowsDb(db, path);
    std::vector<std::vector<std::string>> calls;
    // The 2 is the number of arguments SQL must pass. The callback stores them in calls, so their
    // order and content can be compared at the end.
    ASSERT_TRUE(db.RegisterFunction("note_row", 2, [&calls](const std::vector<std::string>& args) { calls.push_back(args); }));
    // A TEMP trigger belongs to this connection and is not stored in the file, so it may call a
    // function that exists only here.
    ASSERT_TRUE(db.ExecScript("CREATE TEMP TRIGGER t_ins AFTER INSERT ON main.t "
                              "BEGIN SELECT note_row(NEW.n, NEW.text); END;"));
    ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, 7, ?);", {"it's \"quoted\""}));
    ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, 8, NULL);"));
    // The blob is the three bytes 00 62 63. It must arrive at full length, and the function's own
    // result in SQL must be NULL, so IS NULL gives 1.
    const DbScalar direct = db.ExecScalar("SELECT note_row('a', x'006263') IS NULL;");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct.value, 1) << "the call gives NULL";
    // A NULL argument arrives as an empty string, as the second call shows.
    const std::vector<std::vector<std::string>> expected = {
        {"7", "it's \"quoted\""}, {"8", ""}, {"a", std::string("\0bc", 3)}};
    EXPECT_EQ(calls, expected);
    // A wrong number of arguments is SQLite's error, not a call.
    EXPECT_FALSE(db.ExecScalar("SELECT note_row(1);"));
    EXPECT_EQ(calls.size(), 3u);
}

TEST(Database, RegisteredFunctionIsRefusedToTheFilesOwnSchema)
{
    TempDir dir;
    const std::string path = dir / "a.db";
    {
        // The block closes this connection before the file is opened again. SQLite stores the
        // trigger without looking up note_row, which is not registered here.
        Database maker;
        MakeRowsDb(maker, path);
        // A trigger stored in the file: any program opening it would run it.
        ASSERT_TRUE(maker.ExecScript("CREATE TRIGGER t_stored AFTER INSERT ON t BEGIN SELECT note_row(NEW.n); END;"));
    }
    Database db;
    ASSERT_TRUE(db.Open(path));
    int calls = 0;
    // Name and argument count match the call in the stored trigger, so the refusal comes from
    // where the call stands and not from a missing function.
    ASSERT_TRUE(db.RegisterFunction("note_row", 1, [&calls](const std::vector<std::string>&) { ++calls; }));
    const DbResult insert = db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, 1, 'x');");
    EXPECT_FALSE(insert);
    EXPECT_NE(insert.error.find("note_row"), std::string::npos) << insert.error;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 0) << "the failed statement left no row";
}

TEST(Database, RegisteredFunctionThatThrowsFailsOnlyItsStatement)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    // SQLite calls the function from C code, so the exception must not pass through it; its
    // message has to come back as the error of the statement. args[0] exists because the function
    // is registered with one argument.
    ASSERT_TRUE(db.RegisterFunction("refuse", 1, [](const std::vector<std::string>& args) {
        if (args[0] == "bad")
            throw std::runtime_error("refused " + args[0]);
    }));
    ASSERT_TRUE(db.ExecScript("CREATE TEMP TRIGGER t_ins AFTER INSERT ON main.t BEGIN SELECT refuse(NEW.text); END;"));
    EXPECT_TRUE(db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, 1, 'good');"));
    const DbResult bad = db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, 2, 'bad');");
    EXPECT_FALSE(bad);
    EXPECT_NE(bad.error.find("refused bad"), std::string::npos) << bad.error;
    // The trigger runs after the row is inserted but within the same statement, so its failure
    // takes that row back and only 'good' remains.
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t;").value, 1);
}

TEST(Database, RegisteredFunctionIsFreedWhenReplacedOrClosed)
{
    TempDir dir;
    Database db;
    EXPECT_FALSE(db.RegisterFunction("f", 0, [](const std::vector<std::string>&) {})) << "no connection";
    MakeRowsDb(db, dir / "a.db");
    // The use count shows how many callbacks still live: 1 is the test's own pointer, and 2 means
    // that the connection holds one copy as well.
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    int seen = 0;
    ASSERT_TRUE(db.RegisterFunction("f", 0, [first, &seen](const std::vector<std::string>&) { seen = *first; }));
    EXPECT_EQ(first.use_count(), 2);
    ASSERT_TRUE(db.ExecScalar("SELECT f();"));
    EXPECT_EQ(seen, 1);
    // The same name and argument count replace the earlier function instead of adding another.
    ASSERT_TRUE(db.RegisterFunction("f", 0, [second, &seen](const std::vector<std::string>&) { seen = *second; }));
    EXPECT_EQ(first.use_count(), 1) << "the replaced function was freed";
    ASSERT_TRUE(db.ExecScalar("SELECT f();"));
    EXPECT_EQ(seen, 2);
    // A name SQLite refuses frees the function at once.
    auto third = std::make_shared<int>(3);
    // The name is ordinary; it is the argument count of 1000 that gets this registration refused.
    EXPECT_FALSE(db.RegisterFunction("g", 1000, [third](const std::vector<std::string>&) {}));
    EXPECT_EQ(third.use_count(), 1);
    db.Close();
    EXPECT_EQ(second.use_count(), 1) << "closing the connection freed the function";
}

TEST(Database, EscapeLikePatternMatchesLiterally)
{
    TempDir dir;
    Database db;
    MakeRowsDb(db, dir / "a.db");
    // In memory the last two texts are c\d with one backslash and c\\d with two, so a search for a
    // single backslash finds both.
    const char* texts[] = {"100%", "1000", "a_b", "axb", "c\\d", "c\\\\d"};
    int n = 0;
    for (const char* text : texts)
        ASSERT_TRUE(db.ExecDML("INSERT INTO t (writer, n, text) VALUES (1, ?, ?);", {n++, text}));
    struct Case
    {
        const char* word;
        int64_t matches;
    } cases[] = {{"%", 1}, {"_", 1}, {"\\", 2}, {"0%", 1}, {"x", 1}};
    for (const auto& c : cases) {
        // The outer percent signs stay wildcards and only the word is escaped. "0%" becomes %0\%%
        // and finds "100%" alone; unescaped it would find "1000" too.
        const std::string pattern = "%" + EscapeLikePattern(c.word) + "%";
        EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM t WHERE text LIKE ? ESCAPE '\\';", {pattern}).value,
                  c.matches)
            << "word " << c.word;
    }
}
