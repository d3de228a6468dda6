#pragma once
// The user's site tree file (resource/forum_view.htm under the home folder): made at first start
// from the shipped view file, read into the tree model, and written back from the model
// atomically. Texts made for writing are numbered; a text is never written over a later one, so a
// save from the forum-management thread cannot undo a newer save of the user-interface thread.

#include "DamagedFiles.h"
#include "ForumTree.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace palaver {

struct SavedForumTree
{
    std::string text;
    uint64_t generation = 0;
};

class CForumTreeFile
{
public:
    CForumTreeFile(std::filesystem::path userFile, std::filesystem::path shippedFile);

    const std::filesystem::path& UserFile() const { return m_userFile; }

    // Reads the user's tree; when the file does not exist yet it is made from the shipped one first.
    // A file that does not parse whole (or is no regular file) is kept ("<name>.bad", an earlier
    // kept copy stays) and the shipped tree is used in its place (LoadNotice says so); when it
    // cannot be moved aside it stays, and is never written over in this run. A file that cannot be
    // read at all (no permission, an I/O error) is not taken for damage: it stays as it is, the
    // shipped tree serves the run, and the file is never written over in this run. Nothing (and the reason) when no tree
    // can be had at all. Temporary files left by a save that was cut off are removed first.
    std::optional<CForumTree> Load(std::string* error = nullptr);
    // What the last Load did with a file it could not use.
    const std::optional<DamagedFileNotice>& LoadNotice() const { return m_notice; }

    // The file text for the tree (the shipped file around it), numbered.
    SavedForumTree Serialize(const CForumTree& tree);
    // Writes the text atomically unless a later-numbered text has been written already. A failed
    // write is reported (WriteFailures.h) and leaves the file as it was.
    bool Write(const SavedForumTree& saved);

private:
    std::filesystem::path m_userFile;
    std::filesystem::path m_shippedFile;
    std::mutex m_mutex; // the template and the written number
    std::optional<std::string> m_template;
    std::atomic<uint64_t> m_nNextGeneration{1};
    uint64_t m_nWritten = 0;
    bool m_bWriteRefused = false;
    std::optional<DamagedFileNotice> m_notice;
};

} // namespace palaver
