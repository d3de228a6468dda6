// The topic store's paged loads and the names of a topic's further pages (no user interface).

#include "TopicFixture.h"
#include "TopicList.h"
#include "TopicPageFiles.h"

#include <gtest/gtest.h>

namespace palaver {
namespace {

std::vector<std::string> Urls(const CTopicList& list)
{
    std::vector<std::string> urls;
    for (const TopicInfo* t : list.GetTopics())
        urls.push_back(t->Url);
    return urls;
}

// Pages of every size walk the same list LoadTopics loads, row for row, and the count is its length,
// also where several topics share one date (the order must not depend on the page asked for).
TEST(TopicListPaging, PagesPartitionTheWholeListForEveryCondition)
{
    test::TopicDatabase data;
    ASSERT_TRUE(data.ok) << data.error;
    std::vector<test::TopicSpec> topics;
    for (int i = 0; i < 40; ++i) {
        test::TopicSpec t;
        t.url = "/u" + std::to_string(i);
        t.read = i % 3;
        t.care = (i / 3) % 4;
        t.when = "2010-03-0" + std::to_string(1 + i % 4) + " 10:00:00"; // ten topics per date
        t.clicks = i == 5 ? "1" : "20";                                 // one below the click threshold
        topics.push_back(t);
    }
    topics.push_back({.url = "/other", .board = 2});
    ASSERT_TRUE(data.Insert(topics));
    data.settings.SetMixClickNumText("10");

    const TopicFlagCondition conditions[] = {TopicFlagCondition::All,      TopicFlagCondition::Active,
                                             TopicFlagCondition::New,      TopicFlagCondition::Read,
                                             TopicFlagCondition::NewReply, TopicFlagCondition::Favorite,
                                             TopicFlagCondition::Followed, TopicFlagCondition::Ignored};
    for (const TopicFlagCondition condition : conditions) {
        TopicFilter filter;
        const TopicStoreContext context{&data.db, nullptr, &data.settings, &filter};
        CTopicList whole(context);
        ASSERT_TRUE(whole.LoadTopics(1, condition));
        const std::vector<std::string> expected = Urls(whole);
        CTopicList counter(context);
        EXPECT_EQ(counter.CountTopics(1, condition), static_cast<int>(expected.size()))
            << "condition " << static_cast<int>(condition);
        for (const int size : {1, 7, 36}) {
            std::vector<std::string> paged;
            for (int offset = 0; offset < static_cast<int>(expected.size()) + size; offset += size) {
                CTopicList page(context);
                ASSERT_TRUE(page.LoadTopicsPage(1, condition, offset, size));
                EXPECT_LE(page.Count(), static_cast<size_t>(size));
                for (const std::string& url : Urls(page))
                    paged.push_back(url);
            }
            EXPECT_EQ(paged, expected)
                << "condition " << static_cast<int>(condition) << ", page size " << size;
        }
        EXPECT_EQ(filter, (TopicFilter{true, 1, condition})) << "a paged load is a single-board load";
    }
}

TEST(TopicListPaging, ACountOnAClosedDatabaseFails)
{
    Database closed;
    TopicFilter filter;
    SettingsStore settings("/nonexistent-config", "");
    CTopicList list(TopicStoreContext{&closed, nullptr, &settings, &filter});
    EXPECT_EQ(list.CountTopics(1, TopicFlagCondition::All), -1);
    EXPECT_FALSE(list.LoadTopicsPage(1, TopicFlagCondition::All, 0, 10));
}

// Every name stays in the first page's folder, whatever the post data or address hold.
TEST(TopicPageFiles, PostedAndLinkedPagesLieBesideTheFirstPage)
{
    const std::string first = "/c/Board/G1/thread-9-1-1.html";
    struct Case
    {
        const char* postData;
        const char* expected; // "" for the hashed name
    };
    const Case cases[] = {
        {"a=b&pID=1", "/c/Board/G1/thread-9-1-1.html"},
        {"a=b&pID=7", "/c/Board/G1/thread-9-1-1_7.htm"},
        {"pID=3&pID=12", "/c/Board/G1/thread-9-1-1_12.htm"},
        {"pID=7&x=1", ""},
        {"pID=../../etc/passwd", ""},
        {"pID=", ""},
        {"page=2", ""},
        {"pID=1234567890123456789", ""}, // too long for a page number
    };
    for (const Case& c : cases) {
        const std::string name = PostedPageLocalName(first, c.postData);
        if (*c.expected) {
            EXPECT_EQ(name, c.expected) << c.postData;
            continue;
        }
        EXPECT_EQ(name.rfind("/c/Board/G1/thread-9-1-1_p", 0), 0u) << c.postData << " gives " << name;
        EXPECT_EQ(name.find('/', 12), std::string::npos) << c.postData << " leaves the folder: " << name;
        EXPECT_TRUE(name.ends_with(".htm")) << name;
        EXPECT_EQ(name, PostedPageLocalName(first, c.postData)) << "the same post data, the same name";
    }
    EXPECT_NE(PostedPageLocalName(first, "page=2"), PostedPageLocalName(first, "page=3"));
    // A "." in a folder name is no extension.
    EXPECT_EQ(PostedPageLocalName("/c/Bo.ard/G1/page", "pID=2"), "/c/Bo.ard/G1/page_2.htm");

    EXPECT_EQ(LinkedPageLocalName(first, "/viewthread.php?tid=9&page=2"), "/c/Board/G1/2.html");
    EXPECT_EQ(LinkedPageLocalName(first, "/a/../../x/thread-9-2-1.html"), "/c/Board/G1/thread-9-2-1.html");
    const std::string hostile = LinkedPageLocalName(first, "/x?id=../../../etc/passwd");
    EXPECT_EQ(hostile.rfind("/c/Board/G1/", 0), 0u);
    EXPECT_EQ(hostile.find('/', 12), std::string::npos) << hostile;
}

} // namespace
} // namespace palaver
