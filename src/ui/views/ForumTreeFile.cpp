#include "ForumTreeFile.h"

#include "FailureReason.h"
#include "FileUtil.h"
#include "WriteFailures.h"

#include <cerrno>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace palaver {

CForumTreeFile::CForumTreeFile(fs::path userFile, fs::path shippedFile)
    : m_userFile(std::move(userFile)), m_shippedFile(std::move(shippedFile))
{
}

std::optional<CForumTree> CForumTreeFile::Load(std::string* error)
{
    auto fail = [error](std::string reason) -> std::optional<CForumTree> {
        if (error)
            *error = std::move(reason);
        return std::nullopt;
    };
    m_notice.reset();
    // A save cut off by a kill leaves its temporary file; only this program writes the file.
    RemoveLeftTempFiles(m_userFile);
    struct stat st {};
    if (::lstat(m_userFile.c_str(), &st) != 0 && errno == ENOENT) {
        auto shipped = ReadFileBytes(m_shippedFile);
        if (!shipped)
            return fail("cannot read " + m_shippedFile.string());
        if (!WriteFileAtomic(m_userFile, *shipped, 0644, true))
            return fail("cannot write " + m_userFile.string() + ": " + ErrnoReason(errno));
    }
    std::string reason;
    bool bUnreadable = false;
    auto text = ReadFileBytes(m_userFile, true);
    if (!text) {
        const int error = errno;
        // What stands in the file's place and is no file (a folder, a link) is no tree; a file that
        // could not be read may be whole, and is left as it is.
        if (error == EISDIR || error == EINVAL || error == ELOOP) {
            reason = "不是普通文件";
        } else {
            reason = ErrnoReason(error);
            bUnreadable = true;
        }
    }
    std::optional<CForumTree> tree;
    if (text) {
        tree = ParseForumTree(*text, &reason);
        if (!tree)
            reason = "不是完整的站点树文件 (" + reason + ")";
    }
    if (tree)
        return tree;
    // The user's tree cannot be used: it is kept, and the shipped tree stands in for it.
    auto shipped = ReadFileBytes(m_shippedFile);
    auto shippedTree = shipped ? ParseForumTree(*shipped) : std::nullopt;
    if (!shippedTree)
        return fail(m_userFile.string() + ": " + reason);
    DamagedFileNotice notice =
        bUnreadable ? UnreadableFileNotice(m_userFile, reason, "程序本次使用安装时的站点树, 站点树的修改不会保存。")
                    : KeepDamagedFileWithNotice(m_userFile, reason, "程序使用安装时的站点树。",
                                                "程序本次使用安装时的站点树, 不会写入这个文件, 站点树的修改不会保存。");
    if (notice.bKeptInPlace) {
        std::lock_guard lock(m_mutex);
        m_bWriteRefused = true;
    } else if (!WriteFileAtomic(m_userFile, *shipped, 0644, true)) {
        notice.action += " (无法写入: " + ErrnoReason(errno) + ")";
    }
    m_notice = std::move(notice);
    return shippedTree;
}

SavedForumTree CForumTreeFile::Serialize(const CForumTree& tree)
{
    std::string templateText;
    {
        std::lock_guard lock(m_mutex);
        if (!m_template)
            m_template = ReadFileBytes(m_shippedFile).value_or(std::string());
        templateText = *m_template;
    }
    return SavedForumTree{SerializeForumTree(tree, templateText), m_nNextGeneration++};
}

bool CForumTreeFile::Write(const SavedForumTree& saved)
{
    std::lock_guard lock(m_mutex);
    if (m_bWriteRefused)
        return false; // a damaged file that could not be moved aside is never written over
    if (saved.generation <= m_nWritten)
        return true; // a later tree is on disk already
    if (!WriteFileAtomic(m_userFile, saved.text, 0644, true)) {
        ReportWriteFailure(UserDataKind::SiteTree, m_userFile, errno);
        return false;
    }
    m_nWritten = saved.generation;
    return true;
}

} // namespace palaver
