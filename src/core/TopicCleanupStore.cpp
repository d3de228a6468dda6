/*
 * Adapts the topic list store to the interface the cache clean-up works through: each call goes on
 * unchanged to a list of its own, which never loads records and serves just for its clean-up
 * statements.
 */
#include "TopicCleanupStore.h"

#include "TopicList.h"

namespace palaver {

namespace {

class TopicListCleanupStore final : public ITopicCleanupStore
{
public:
    std::vector<std::string> GetExpiredTopicFolders(const std::string& date) override
    {
        return m_list.GetExpiredTopicFolders(date);
    }
    std::vector<std::string> GetExpiredImageFiles(const std::string& date) override
    {
        return m_list.GetExpiredImageFiles(date);
    }
    void DeleteExpiredTopics(const std::string& date) override { m_list.DeleteExpiredTopics(date); }
    void DeleteExpiredImages(const std::string& date) override { m_list.DeleteExpiredImages(date); }
    bool ReleaseTopicFolders(const std::vector<std::string>& folders, const std::string& date) override
    {
        return m_list.ReleaseTopicFolders(folders, date);
    }
    bool ReleaseImageFiles(const std::vector<std::string>& files) override { return m_list.ReleaseImageFiles(files); }

private:
    // Made by default, so it looks up the process-wide connections and settings at each call
    // instead of keeping them.
    CTopicList m_list;
};

} // namespace

TopicCleanupFactory DefaultTopicCleanupFactory()
{
    return [] { return std::make_unique<TopicListCleanupStore>(); };
}

} // namespace palaver
