/*
 * Checks the records that tie tabs to topic pages: how they are found, renumbered, swapped and
 * dropped, what bookmark a dropped record leaves behind, and how a record's flags combine with the
 * settings into one code. The records are plain data, so no window or server is needed. The list
 * owns the records given to it, while g_pCurrentPage is a global that points into it and has to be
 * cleared when its record goes.
 */
#include "PageRecords.h"

#include <gtest/gtest.h>

namespace palaver {
namespace {

// The defaults leave the local file, bookmark and post data empty; a record without a bookmark
// yields no bookmark information when it is dropped.
std::unique_ptr<TopicPageInfo> Record(int tab, const std::string& url, const std::string& local = "",
                                      const std::string& bookmark = "", const std::string& post = "")
{
    auto record = std::make_unique<TopicPageInfo>();
    record->nTabIndex = tab;
    record->strUrl = url;
    record->strLocalName = local;
    record->strBookMark = bookmark;
    record->strPostData = post;
    return record;
}

TEST(PageRecords, BookmarkOfADroppedRecord)
{
    struct Row
    {
        const char* name;
        std::string bookmark, post, local;
        bool expectInfo;
        BookmarkInfo expected;
    };
    // Without post data the bookmark is compared with the topic's address: /t?page=3 differs from
    // /t and is kept, /t is cleared. With post data it is compared with the local file instead:
    // /c/p2 differs from /c/a and is kept with its data, while /c/a clears both.
    const std::vector<Row> rows = {
        {"empty bookmark gives none", "", "", "/c/a", false, {}},
        {"later page of a GET topic", "/t?page=3", "", "/c/a", true, {"/t", "/t?page=3", ""}},
        {"bookmark on the first page clears", "/t", "", "/c/a", true, {"/t", "", ""}},
        {"posted page on another file", "/c/p2", "x=1", "/c/a", true, {"/t", "/c/p2", "x=1"}},
        {"posted page on its own file clears", "/c/a", "x=1", "/c/a", true, {"/t", "", ""}},
    };
    for (const auto& row : rows) {
        auto info = MakeBookmarkInfo(*Record(0, "/t", row.local, row.bookmark, row.post));
        // A null result is a valid answer for an empty bookmark, so its presence is compared
        // first, and the contents only where there are some.
        ASSERT_EQ(info != nullptr, row.expectInfo) << row.name;
        if (info) {
            EXPECT_EQ(*info, row.expected) << row.name;
        }
    }
}

TEST(PageRecords, ClosingATabRenumbersTheOthersAndFreesTheCurrentPointer)
{
    CPageRecordList list;
    for (int i = 0; i < 4; ++i)
        list.AddPageRecord(Record(i, "/t" + std::to_string(i), "/c/" + std::to_string(i),
                                  i == 2 ? "/t2?page=2" : ""));
    // Points the global at the record about to be removed; if the list did not clear it, it would
    // be left pointing at freed memory.
    g_pCurrentPage = list.FindPageRecordByTab(2);
    auto info = list.RemovePageRecord(2);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->BookMark, "/t2?page=2");
    EXPECT_EQ(g_pCurrentPage, nullptr);
    // Closes the gap in the numbering: the record of tab 3 becomes tab 2, and tab 1, below the
    // closed one, keeps its number.
    list.ShiftTabIndexes(2);
    EXPECT_EQ(list.Size(), 3u);
    ASSERT_TRUE(list.FindPageRecordByTab(2));
    EXPECT_EQ(list.FindPageRecordByTab(2)->strUrl, "/t3");
    EXPECT_EQ(list.FindPageRecordByTab(3), nullptr);
    EXPECT_EQ(list.FindTabByLocalName("/c/1"), 1);
    EXPECT_EQ(list.FindTabByLocalName("/c/9"), -1);
    // No record for the index: nothing taken.
    EXPECT_EQ(list.RemovePageRecord(7), nullptr);
    EXPECT_EQ(list.Size(), 3u);
}

TEST(PageRecords, FindsByAddressSubstringSwapsKeepsOnlyAndDropsAll)
{
    CPageRecordList list;
    list.AddPageRecord(Record(0, "thread-1.html", "/c/a", "thread-1-2.html"));
    list.AddPageRecord(Record(1, "thread-2.html", "/c/b"));
    list.AddPageRecord(Record(2, "thread-3.html", "/c/c", "thread-3.html"));
    // The record's address is searched for inside the given one, not the other way round, so a
    // full cache address finds the record that holds only its last part.
    ASSERT_TRUE(list.FindPageRecordInUrl("palaver://cache/x/thread-2.html"));
    EXPECT_EQ(list.FindPageRecordInUrl("palaver://cache/x/thread-2.html")->nTabIndex, 1);
    EXPECT_EQ(list.FindPageRecordInUrl("http://other/"), nullptr);

    list.SwapTabIndexes(0, 2);
    EXPECT_EQ(list.FindPageRecordByTab(0)->strUrl, "thread-3.html");
    EXPECT_EQ(list.FindPageRecordByTab(2)->strUrl, "thread-1.html");

    std::vector<BookmarkInfo> dropped;
    // The kept tab is renumbered from 1 to 0. The dropped ones come in the order they were added,
    // not by tab: after the swap thread-1 is tab 2 and thread-3 is tab 0, yet thread-1 comes
    // first.
    list.KeepOnlyTab(1, dropped);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.FindPageRecordByTab(0)->strUrl, "thread-2.html");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0], (BookmarkInfo{"thread-1.html", "thread-1-2.html", ""}));
    // Its bookmark was the topic's own address, so the entry is still handed over, but with the
    // bookmark cleared.
    EXPECT_EQ(dropped[1], (BookmarkInfo{"thread-3.html", "", ""}));

    dropped.clear();
    list.AddPageRecord(Record(1, "thread-4.html", "/c/d", "thread-4-9.html"));
    list.RemoveAllPageRecords(dropped);
    EXPECT_EQ(list.Size(), 0u);
    // Two records were removed, but thread-2 had no bookmark, so only thread-4 leaves an entry.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].BookMark, "thread-4-9.html");
}

TEST(PageRecords, ToolSettingCodes)
{
    struct Row
    {
        const char* name;
        int view, text, image, sign;
        std::string user;
        ToolSettingDefaults defaults;
        int expected;
        bool userCleared;
    };
    const ToolSettingDefaults viewOnly{true, false, false, false};
    const ToolSettingDefaults all{true, true, true, true};
    const ToolSettingDefaults off{false, true, true, true};
    // With all flags and the user name unset the defaults decide: off gives 1, viewOnly 8 and all
    // 9. With the view flag at 1, another flag of 1 is on, 0 follows its setting, and other values
    // are off, so 1, 5, 5, 5 gives 8 although every setting is on.
    const std::vector<Row> rows = {
        {"all zero, picture browsing by setting", 0, 0, 0, 0, "", off, 1, false},
        {"all zero, topic browsing nothing chosen", 0, 0, 0, 0, "", viewOnly, 8, false},
        {"all zero, everything chosen", 0, 0, 0, 0, "", all, 9, false},
        {"view 2 clears the user", 2, 0, 0, 0, "bob", all, 1, true},
        {"text on by flag", 1, 1, 0, 0, "", viewOnly, 2, false},
        {"flags follow the settings when 0", 1, 0, 0, 0, "", all, 9, false},
        {"other values are off", 1, 5, 5, 5, "", all, 8, false},
        {"user name alone leaves the defaults deciding", 0, 0, 0, 0, "bob", all, 9, false},
        {"images and signatures by flag", 1, 0, 1, 1, "", off, 7, false},
    };
    for (const auto& row : rows) {
        TopicPageInfo record;
        record.nViewFlag = row.view;
        record.nTextFlag = row.text;
        record.nImageFlag = row.image;
        record.nSignFlag = row.sign;
        record.strUserName = row.user;
        EXPECT_EQ(CheckToolSettingCode(&record, row.defaults), row.expected) << row.name;
        // The name may be empty afterwards for two reasons, cleared by the call or never set.
        // "bob" is cleared with view 2 but must survive with view 0.
        EXPECT_EQ(record.strUserName.empty(), row.userCleared || row.user.empty()) << row.name;
    }
    // A null record gives 0, a code that none of the rows above expects.
    EXPECT_EQ(CheckToolSettingCode(nullptr, all), 0);
}

} // namespace
} // namespace palaver
