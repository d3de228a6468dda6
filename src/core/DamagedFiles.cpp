#include "DamagedFiles.h"

#include "FileUtil.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <unistd.h>

namespace palaver {

std::string DamagedFilesText(const std::vector<DamagedFileNotice>& notices)
{
    std::string text = "以下数据文件无法使用:";
    for (const DamagedFileNotice& notice : notices)
        text += "\n\n" + notice.file.string() + "\n原因: " + notice.reason + "\n处理: " + notice.action;
    return text;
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
        notice.action = std::string("无法改名保留 (") + std::strerror(errno) + "), " + unused;
        notice.bKeptInPlace = true;
    }
    return notice;
}

std::string FolderWriteProblem(const std::filesystem::path& folder)
{
    // Asked by making a file: the permission bits alone do not tell (a read-only file system, a
    // program running as root).
    std::string probe = (folder / ".palaverdesk-write-check.XXXXXX").string();
    UniqueFd fd(::mkstemp(probe.data()));
    if (!fd.Valid())
        return std::strerror(errno);
    fd.Reset();
    ::unlink(probe.c_str());
    return {};
}

} // namespace palaver
