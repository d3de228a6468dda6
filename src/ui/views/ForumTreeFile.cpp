#include "ForumTreeFile.h"

#include "FileUtil.h"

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
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(m_userFile, ec))) {
        auto shipped = ReadFileBytes(m_shippedFile);
        if (!shipped)
            return fail("cannot read " + m_shippedFile.string());
        if (!WriteFileAtomic(m_userFile, *shipped, 0644, true))
            return fail("cannot write " + m_userFile.string());
    }
    auto text = ReadFileBytes(m_userFile, true);
    if (!text)
        return fail("cannot read " + m_userFile.string());
    std::string reason;
    auto tree = ParseForumTree(*text, &reason);
    if (!tree)
        return fail(m_userFile.string() + ": " + reason);
    return tree;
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
    if (saved.generation <= m_nWritten)
        return true; // a later tree is on disk already
    if (!WriteFileAtomic(m_userFile, saved.text, 0644, true))
        return false;
    m_nWritten = saved.generation;
    return true;
}

} // namespace palaver
