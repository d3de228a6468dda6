#include "ForumTreeFile.h"

#include "FileUtil.h"
#include "WriteFailures.h"

#include <cerrno>
#include <cstring>
#include <system_error>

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
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(m_userFile, ec))) {
        auto shipped = ReadFileBytes(m_shippedFile);
        if (!shipped)
            return fail("cannot read " + m_shippedFile.string());
        if (!WriteFileAtomic(m_userFile, *shipped, 0644, true))
            return fail("cannot write " + m_userFile.string() + ": " + std::strerror(errno));
    }
    std::string reason;
    auto text = ReadFileBytes(m_userFile, true);
    if (!text)
        reason = std::string("无法读取: ") + std::strerror(errno);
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
    DamagedFileNotice notice = KeepDamagedFileWithNotice(
        m_userFile, reason, "程序使用安装时的站点树。",
        "程序本次使用安装时的站点树, 不会写入这个文件, 站点树的修改不会保存。");
    if (notice.bKeptInPlace) {
        std::lock_guard lock(m_mutex);
        m_bWriteRefused = true;
    } else if (!WriteFileAtomic(m_userFile, *shipped, 0644, true)) {
        notice.action += std::string(" (无法写入: ") + std::strerror(errno) + ")";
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
