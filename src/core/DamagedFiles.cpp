/*
 * Fills notices about data files that cannot be used and turns lists of them into the text for the
 * user. A notice comes from moving the file aside or from leaving it in place, and its bUnreadable
 * flag later picks which of two headings FileNoticeText puts above it. No state is held between
 * calls. FolderWriteProblem stands apart: it tries a folder by making and removing a temporary
 * file.
 */
#include "DamagedFiles.h"

#include "FailureReason.h"
#include "FileUtil.h"
#include "UniqueFd.h"

#include <cerrno>
#include <stdlib.h>
#include <unistd.h>

namespace palaver {

namespace {

std::string NoticesText(std::string text, const std::vector<DamagedFileNotice>& notices)
{
    for (const DamagedFileNotice& notice : notices)
        text += "\n\n" + notice.file.string() + "\n原因: " + notice.reason + "\n处理: " + notice.action;
    return text;
}

} // namespace

std::string DamagedFilesText(const std::vector<DamagedFileNotice>& notices)
{
    return NoticesText("以下数据文件无法使用:", notices);
}

std::string UnavailableFilesText(const std::vector<DamagedFileNotice>& notices)
{
    return NoticesText("以下数据文件本次运行不能正常使用 (文件没有损坏的迹象, 没有改名也没有改动):", notices);
}

DamagedFileNotice KeepDamagedFileWithNotice(const std::filesystem::path& file, std::string reason,
                                            const std::string& fallback, const std::string& unused,
                                            const std::vector<std::string>& companions)
{
    DamagedFileNotice notice;
    notice.file = file;
    notice.reason = std::move(reason);
    if (auto kept = KeepDamagedFile(file, companions)) {
        notice.action = "已改名为 " + kept->string() + " 保留, " + fallback;
    } else {
        // errno must still be the one KeepDamagedFile left, so no call that may change it can come
        // between the two.
        notice.action = "无法改名保留 (" + ErrnoReason(errno) + "), " + unused;
        notice.bKeptInPlace = true;
    }
    return notice;
}

DamagedFileNotice UnreadableFileNotice(const std::filesystem::path& file, const std::string& reason,
                                       const std::string& action)
{
    DamagedFileNotice notice;
    notice.file = file;
    notice.reason = "无法读取: " + reason;
    notice.action = "文件保留不动, 本次运行不会写入它, 下次启动时再读取; " + action;
    notice.bKeptInPlace = true;
    notice.bUnreadable = true;
    return notice;
}

std::string FileNoticeText(const DamagedFileNotice& notice)
{
    return notice.bUnreadable ? UnavailableFilesText({notice}) : DamagedFilesText({notice});
}

std::string FolderWriteProblem(const std::filesystem::path& folder)
{
    // Asked by making a file: the permission bits alone do not tell (a read-only file system, a
    // program running as root).
    std::string probe = (folder / ".palaverdesk-write-check.XXXXXX").string();
    // mkstemp overwrites the six X characters in place, so afterwards probe holds the name of the
    // file really made, which the unlink below needs.
    UniqueFd fd(::mkstemp(probe.data()));
    if (!fd.Valid())
        return ErrnoReason(errno);
    fd.Reset();
    ::unlink(probe.c_str());
    return {};
}

} // namespace palaver
