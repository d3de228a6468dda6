/*
 * Counts the holds on each folder in a map guarded by a mutex and shared between the
 * CBusyCacheFolders object and the holds it hands out. HoldPageFolder raises a folder's count and
 * releasing the Hold lowers it; the entry goes at zero, so IsBusy only has to look for the key.
 * HoldWhileQueued ties a Hold to a work item, which gives it up after Execute or Discard, or at
 * the latest when it is destroyed.
 */
#include "BusyCacheFolders.h"

namespace palaver {

// Owned jointly through shared_ptr, so a Hold that outlives the CBusyCacheFolders object can still
// count down.
struct CBusyCacheFolders::Hold::State
{
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
};

namespace {

class CHeldWorkItem : public WorkItemBase
{
public:
    CHeldWorkItem(std::unique_ptr<WorkItemBase> item, CBusyCacheFolders::Hold hold)
        : m_item(std::move(item)), m_hold(std::move(hold))
    {
    }
    void Execute(int nThreadValue) override
    {
        // The inner item must finish first: released earlier, the folder would look idle while the
        // item still works.
        m_item->Execute(nThreadValue);
        m_hold.Release();
    }
    void Discard() override
    {
        m_item->Discard();
        m_hold.Release();
    }

private:
    std::unique_ptr<WorkItemBase> m_item;
    CBusyCacheFolders::Hold m_hold;
};

} // namespace

// "a/b/1.htm" gives "a/b"; "1.htm" and "/1.htm" both give an empty string.
std::string PageFolderOf(const std::string& strLocalName)
{
    const size_t slash = strLocalName.rfind('/');
    return slash == std::string::npos ? std::string() : strLocalName.substr(0, slash);
}

CBusyCacheFolders::Hold::Hold(std::shared_ptr<State> state, std::string folder)
    : m_state(std::move(state)), m_folder(std::move(folder))
{
}

CBusyCacheFolders::Hold::Hold(Hold&& other) noexcept
    : m_state(std::move(other.m_state)), m_folder(std::move(other.m_folder))
{
}

CBusyCacheFolders::Hold& CBusyCacheFolders::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // Without this the folder held so far would stay counted once m_state is overwritten.
        Release();
        m_state = std::move(other.m_state);
        m_folder = std::move(other.m_folder);
    }
    return *this;
}

CBusyCacheFolders::Hold::~Hold()
{
    Release();
}

void CBusyCacheFolders::Hold::Release()
{
    if (!m_state)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->counts.find(m_folder);
        // With two holds on a folder the first release leaves a count of 1 and the second erases
        // the entry.
        if (it != m_state->counts.end() && --it->second <= 0)
            m_state->counts.erase(it);
    }
    // A null state makes further calls do nothing, so the destructor does not count down again
    // after an explicit Release or a move.
    m_state.reset();
}

CBusyCacheFolders::CBusyCacheFolders() : m_state(std::make_shared<Hold::State>()) {}

CBusyCacheFolders::Hold CBusyCacheFolders::HoldPageFolder(const std::string& strLocalName)
{
    std::string folder = PageFolderOf(strLocalName);
    if (folder.empty())
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->counts[folder];
    }
    return Hold(m_state, std::move(folder));
}

bool CBusyCacheFolders::IsBusy(const std::string& strFolder) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->counts.count(strFolder) != 0;
}

std::unique_ptr<WorkItemBase> HoldWhileQueued(CBusyCacheFolders& folders, std::unique_ptr<WorkItemBase> item,
                                              const std::string& strLocalName)
{
    if (!item)
        return nullptr;
    return std::make_unique<CHeldWorkItem>(std::move(item), folders.HoldPageFolder(strLocalName));
}

} // namespace palaver
