#pragma once
// The cache folders of topics whose download is queued or running. A download holds its topic's
// folder from the moment it is queued until it has run (or was dropped); dropping a topic's offline
// copy leaves a held folder alone, so a download never writes into a folder deleted under it.

#include "WorkQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace palaver {

class CBusyCacheFolders
{
public:
    // Keeps a folder held while it lives. Move-only.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();
        void Release();

    private:
        friend class CBusyCacheFolders;
        struct State;
        Hold(std::shared_ptr<State> state, std::string folder);
        std::shared_ptr<State> m_state;
        std::string m_folder;
    };

    CBusyCacheFolders();
    // Holds the folder of a page file (the text before its last "/"); nothing for an empty path.
    Hold HoldPageFolder(const std::string& strLocalName);
    bool IsBusy(const std::string& strFolder) const;

private:
    std::shared_ptr<Hold::State> m_state;
};

// The folder of a page file: the text before its last "/", empty when it has none.
std::string PageFolderOf(const std::string& strLocalName);

// Wraps a download item so that it holds the folder of strLocalName until it has run or was dropped.
std::unique_ptr<WorkItemBase> HoldWhileQueued(CBusyCacheFolders& folders, std::unique_ptr<WorkItemBase> item,
                                              const std::string& strLocalName);

} // namespace palaver
