/*
 * Checks how error numbers from the system and result codes from SQLite turn into a short reason
 * in words. Both tests run a table of inputs through one function and compare whole strings, so
 * any change of wording has to be made here too. Where a system error and an SQLite code mean the
 * same cause, the tables expect the same words from both functions.
 */
#include "FailureReason.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace palaver;

TEST(FailureReason, CommonSystemReasonsInTheProgramsWords)
{
    // Zero has words of its own, since strerror(0) would describe a success and not a reason.
    const std::pair<int, std::string> rows[] = {
        {ENOSPC, "磁盘已满"}, {EDQUOT, "磁盘已满"},          {EACCES, "没有权限"}, {EPERM, "没有权限"},
        {EROFS, "磁盘只读"},  {ENOENT, "文件不存在"},        {EIO, "读写错误 (I/O 错误)"},
        {0, "未知错误"},      {ELOOP, std::strerror(ELOOP)}, // any other: the system's text
    };
    for (const auto& [error, expected] : rows)
        EXPECT_EQ(ErrnoReason(error), expected) << error;
}

TEST(FailureReason, SqliteReasonsTellTheCauseAndKeepWhatTheMessageAdds)
{
    struct Row
    {
        // May be an extended code: SQLITE_IOERR_WRITE is 10 | (3 << 8) = 778 and still gets the
        // words of SQLITE_IOERR.
        int code;
        std::string message;
        // Zero means that no system error is known, so the code and the message decide alone.
        int systemErrno;
        std::string expected;
    };
    const Row rows[] = {
        {SQLITE_READONLY, "attempt to write a readonly database", 0, "文件只读"},
        // The system's reason is the more precise one.
        {SQLITE_READONLY, "attempt to write a readonly database", EACCES, "没有权限"},
        {SQLITE_READONLY_DIRECTORY, sqlite3_errstr(SQLITE_READONLY_DIRECTORY), EROFS, "磁盘只读"},
        {SQLITE_FULL, "database or disk is full", 0, "磁盘已满"},
        {SQLITE_IOERR_WRITE, "disk I/O error", 0, "读写错误 (I/O 错误)"},
        {SQLITE_IOERR_WRITE, "disk I/O error", ENOSPC, "磁盘已满"},
        {SQLITE_CANTOPEN, "unable to open database file", ENOENT, "文件不存在"},
        {SQLITE_PERM, "", 0, "没有权限"},
        // A message that says more than the code is kept after the program's words.
        {SQLITE_READONLY, "attempt to write a readonly database (data.db)", 0,
         "文件只读 (attempt to write a readonly database (data.db))"},
        // Other reasons stand in SQLite's words, the system's reason after them.
        {SQLITE_BUSY, "database is locked", 0, "database is locked"},
        {SQLITE_CANTOPEN, "unable to open database file", 0, "unable to open database file"},
        {SQLITE_CANTOPEN, "", ELOOP, std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + " (" + std::strerror(ELOOP) + ")"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SqliteReason(row.code, row.message, row.systemErrno), row.expected) << row.code << " " << row.message;
}
