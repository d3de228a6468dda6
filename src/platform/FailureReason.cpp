#include "FailureReason.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>

namespace palaver {

namespace {

// The program's words for a common errno; nullptr for any other.
const char* CommonErrnoText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "磁盘已满";
    case EACCES:
    case EPERM:
        return "没有权限";
    case EROFS:
        return "磁盘只读";
    case ENOENT:
        return "文件不存在";
    case EIO:
        return "读写错误 (I/O 错误)";
    default:
        return nullptr;
    }
}

// The program's words for a common SQLite result; nullptr for any other.
const char* CommonSqliteText(int code)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return "磁盘已满";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "没有权限";
    case SQLITE_READONLY:
        return "文件只读";
    case SQLITE_IOERR:
        return "读写错误 (I/O 错误)";
    default:
        return nullptr;
    }
}

// A message that only says what the code says: SQLite's own text for the code, primary or extended.
bool SaysOnlyTheCode(int code, const std::string& message)
{
    return message.empty() || message == sqlite3_errstr(code) || message == sqlite3_errstr(code & 0xff);
}

} // namespace

std::string ErrnoReason(int error)
{
    if (error == 0)
        return "未知错误";
    if (const char* common = CommonErrnoText(error))
        return common;
    return std::strerror(error);
}

std::string SqliteReason(int code, const std::string& message, int systemErrno)
{
    // The system's reason is the more precise one: a read-only database may be read-only because
    // of the file's permission or of the disk.
    const char* common = CommonErrnoText(systemErrno);
    if (!common)
        common = CommonSqliteText(code);
    if (!common) {
        std::string reason = message.empty() ? std::string(sqlite3_errstr(code)) : message;
        if (systemErrno != 0)
            reason += " (" + ErrnoReason(systemErrno) + ")";
        return reason;
    }
    if (SaysOnlyTheCode(code, message))
        return common;
    return std::string(common) + " (" + message + ")";
}

} // namespace palaver
