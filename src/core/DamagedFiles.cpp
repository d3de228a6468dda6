#include "DamagedFiles.h"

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
