// The rows of the topic list and the rules the row actions apply to them (no display needed).

#include "TopicRows.h"
#include "HTMLTopicView.h"
#include "TopicList.h"

#include <gtest/gtest.h>

namespace palaver {
namespace {

// A care flag of 1 to 3 decides the type word and hides the read state there, so the read mark is
// checked as a field of its own: read 2 with care 2 gives "attension" but still "reply". Values
// outside the known ones fall back: read 5 counts as new, and care 9 leaves the type to the read
// flag.
TEST(TopicRows, RowsAreBuiltFromTheStoredTopic)
{
    struct Case
    {
        int read;
        int care;
        const char* type;
        const char* readFlag;
    };
    const Case cases[] = {
        {0, 0, "new_topic", "new"}, {1, 0, "readed_topic", "old"}, {2, 0, "new_reply", "reply"},
        {1, 1, "favorite", "old"},  {2, 2, "attension", "reply"},  {0, 3, "ignore", "new"},
        {5, 0, "new_topic", "new"}, {1, 9, "readed_topic", "old"},
    };
    for (const Case& c : cases) {
        TopicInfo topic;
        topic.ReadFlag = c.read;
        topic.CareFlag = c.care;
        const TopicRow row = MakeTopicRow(topic);
        EXPECT_EQ(row.strType, c.type) << "ReadFlag " << c.read << " CareFlag " << c.care;
        EXPECT_EQ(row.strReadFlag, c.readFlag) << "ReadFlag " << c.read;
    }

    // The title must come through with its markup unchanged, and the one Datetime fills both
    // strRemoteTime and strDatetime. ReadCount 9999990 is kept although it begins with the six
    // nines that empty the reply count.
    TopicInfo topic;
    topic.Title = "<b>t</b>";
    topic.Url = "/t/1.html";
    topic.Host = "http://h";
    topic.Author = "au";
    topic.ReplyCount = "999999";
    topic.ReadCount = "9999990";
    topic.Datetime = "2010-01-02 03:04";
    topic.LocalName = "/c/B/G/1.html";
    topic.LocalTime = "2010-01-01";
    topic.BookMark = "/t/1-2.html";
    topic.MarkPostData = "pID=2";
    const TopicRow row = MakeTopicRow(topic);
    EXPECT_EQ(row.strClass, "body");
    EXPECT_EQ(row.strTitle, "<b>t</b>");
    EXPECT_EQ(row.strRemote, "/t/1.html");
    EXPECT_EQ(row.strHost, "http://h");
    EXPECT_EQ(row.strReplyCount, "") << "the count the site could not give shows empty";
    EXPECT_EQ(row.strReadCount, "9999990");
    EXPECT_EQ(row.strRemoteTime, "2010-01-02 03:04");
    EXPECT_EQ(row.strDatetime, "2010-01-02 03:04");
    EXPECT_EQ(row.strLocal, "/c/B/G/1.html");
    EXPECT_EQ(row.strLocalTime, "2010-01-01");
    EXPECT_EQ(row.strBookMark, "/t/1-2.html");
    EXPECT_EQ(row.strPostData, "pID=2");
}

// ToggleCareType changes strType in place and returns the flag to store. Asking for the flag the
// row already has returns 0 and rebuilds the type from strReadFlag, so "favorite" with "reply"
// becomes "new_reply". Another flag replaces the word directly: "favorite" with flag 2 becomes
// "attension" and returns 2.
TEST(TopicRows, CareTogglesSetAndUndoTheirWord)
{
    struct Case
    {
        const char* type;
        const char* readFlag;
        int flag;
        const char* newType;
        int stored;
    };
    // A loading row takes a care word like an idle one. In the last case the read mark "odd" names
    // no type to go back to, so the word stays "ignore" while the result is 0.
    const Case cases[] = {
        {"new_topic", "new", 1, "favorite", 1},    {"favorite", "reply", 1, "new_reply", 0},
        {"favorite", "old", 1, "readed_topic", 0}, {"favorite", "new", 2, "attension", 2},
        {"attension", "new", 2, "new_topic", 0},   {"ignore", "reply", 3, "new_reply", 0},
        {"loading", "new", 3, "ignore", 3},        {"ignore", "odd", 3, "ignore", 0},
    };
    for (const Case& c : cases) {
        TopicRow row;
        row.strType = c.type;
        row.strReadFlag = c.readFlag;
        EXPECT_EQ(ToggleCareType(row, c.flag), c.stored) << c.type << "/" << c.readFlag << " flag " << c.flag;
        EXPECT_EQ(row.strType, c.newType) << c.type << "/" << c.readFlag << " flag " << c.flag;
    }
}

// Read words go back to "new_topic" because they describe the copy, while care words are the
// user's choice. The read mark becomes "new" even under a care word, so undoing "favorite" after a
// reset leads to "new_topic". strRemoteTime survives because it belongs to the topic on the site.
TEST(TopicRows, AResetForgetsTheCopyButKeepsCareWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"new_reply", "new_topic"}, {"readed_topic", "new_topic"}, {"favorite", "favorite"},
        {"attension", "attension"}, {"ignore", "ignore"},          {"new_topic", "new_topic"},
    };
    for (const auto& [type, expected] : cases) {
        TopicRow row;
        row.strType = type;
        row.strReadFlag = "old";
        row.strLocal = "/c/B/G/1.html";
        row.strBookMark = "b";
        row.strPostData = "p";
        row.strLocalTime = "t";
        row.strRemoteTime = "r";
        ResetRowCopy(row);
        EXPECT_EQ(row.strType, expected) << type;
        EXPECT_EQ(row.strReadFlag, "new");
        // The joined text is empty just when the four fields are, so one check covers them.
        EXPECT_EQ(row.strLocal + row.strBookMark + row.strPostData + row.strLocalTime, "") << type;
        EXPECT_EQ(row.strRemoteTime, "r");
    }
}

TEST(TopicRows, TheRequestRuleQueuesNewAndChangedTopicsOnce)
{
    struct Case
    {
        const char* type;
        const char* readFlag;
        const char* local;
        const char* folder; // what making a topic folder gives
        bool request;
        const char* localName;
    };
    // The read mark and the local name decide, not the care word: "reply" is fetched again into
    // its existing file, and "new" is fetched when it has no file yet. The type "loading" blocks
    // both, as the last two rows show with marks that would otherwise qualify.
    const Case cases[] = {
        {"new_reply", "reply", "/c/B/G/1.html", "/c/B/NEW", true, "/c/B/G/1.html"},
        {"favorite", "reply", "/c/B/G/1.html", "/c/B/NEW", true, "/c/B/G/1.html"},
        {"new_topic", "new", "", "/c/B/NEW", true, "/c/B/NEW/thread-5-1-1.html"},
        {"new_topic", "new", "", "", false, ""}, // no folder could be made
        {"new_topic", "new", "/c/B/G/1.html", "/c/B/NEW", false, ""},
        {"readed_topic", "old", "", "/c/B/NEW", false, ""},
        {"loading", "reply", "/c/B/G/1.html", "/c/B/NEW", false, ""},
        {"loading", "new", "", "/c/B/NEW", false, ""},
    };
    for (const Case& c : cases) {
        TopicRow row;
        row.strType = c.type;
        row.strReadFlag = c.readFlag;
        row.strLocal = c.local;
        row.strHost = "http://h";
        row.strRemote = "/thread-5-1-1.html";
        row.strRemoteTime = "2010-05-05";
        row.strLocalTime = "2009";
        // The callback stands for making a folder on disk, so its calls are counted: a topic that
        // already has a local name must not cause a new folder.
        int folders = 0;
        const auto request = MakePreDownloadRequest(row, 4, [&] {
            ++folders;
            return std::string(c.folder);
        });
        // A fatal check, because the request is dereferenced below when one is expected.
        ASSERT_EQ(request.has_value(), c.request) << c.type << "/" << c.readFlag << "/" << c.local;
        if (!request) {
            EXPECT_EQ(row.strType, c.type) << "a row without a request is left as it is";
            EXPECT_EQ(row.strLocal, c.local);
            continue;
        }
        EXPECT_EQ(request->strLocalName, c.localName);
        // The request carries the type from before the call, since the row itself now says
        // "loading" and the old word would otherwise be lost.
        EXPECT_EQ(request->strRowType, c.type);
        EXPECT_EQ(request->strHost, "http://h");
        EXPECT_EQ(request->strUrl, "/thread-5-1-1.html");
        // The new copy is dated with the row's remote time, in the request and in the row,
        // replacing the old "2009".
        EXPECT_EQ(request->strLocalTime, "2010-05-05");
        EXPECT_EQ(request->nPage, 4);
        EXPECT_EQ(row.strType, "loading");
        EXPECT_EQ(row.strLocal, c.localName);
        EXPECT_EQ(row.strLocalTime, "2010-05-05");
        EXPECT_EQ(folders, *c.local ? 0 : 1);
        // This second call works on the same row and relies on the first having set its type to
        // "loading".
        EXPECT_FALSE(MakePreDownloadRequest(row, 4, [] { return std::string("/c/x"); }))
            << "a loading row gets no second request";
    }
}

TEST(TopicRows, PressesCheckRowsAsATableGridDoes)
{
    // Just the address is set, as PressOnRow and Find look rows up by it; the class keeps its
    // default, which must count as "body" for the checks to show.
    auto rowsOf = [](std::vector<std::string> urls) {
        std::vector<TopicRow> rows;
        for (const std::string& url : urls) {
            TopicRow row;
            row.strRemote = url;
            rows.push_back(row);
        }
        CTopicPageRows page;
        page.Assign(std::move(rows));
        return page;
    };
    struct Press
    {
        const char* url;
        bool secondary;
        bool control;
        bool shift;
    };
    struct Case
    {
        const char* name;
        std::vector<Press> presses;
        std::vector<std::string> checked;
    };
    // A shift press extends from the row pressed before it, and control keeps what was checked. In
    // "control shift adds a range" the control press on e moves the start there, so c adds c to e
    // beside a; a start left at a would have given a, b, c, e. A secondary press on a checked row
    // keeps the whole set, so a menu can act on several rows. The expected addresses are in row
    // order, not press order.
    const Case cases[] = {
        {"plain", {{"b", false, false, false}}, {"b"}},
        {"plain moves", {{"b", false, false, false}, {"d", false, false, false}}, {"d"}},
        {"control adds", {{"b", false, false, false}, {"d", false, true, false}}, {"b", "d"}},
        {"control removes",
         {{"b", false, false, false}, {"d", false, true, false}, {"b", false, true, false}},
         {"d"}},
        {"shift range", {{"b", false, false, false}, {"d", false, false, true}}, {"b", "c", "d"}},
        {"shift upwards", {{"d", false, false, false}, {"a", false, false, true}}, {"a", "b", "c", "d"}},
        {"control shift adds a range",
         {{"a", false, false, false}, {"e", false, true, false}, {"c", false, true, true}},
         {"a", "c", "d", "e"}},
        {"secondary on unchecked", {{"b", false, false, false}, {"d", true, false, false}}, {"d"}},
        {"secondary on checked keeps",
         {{"b", false, false, false}, {"d", false, true, false}, {"b", true, false, false}},
         {"b", "d"}},
        {"unknown row", {{"zz", false, false, false}}, {}},
    };
    // A fresh page for each case, so neither checks nor the start of a range carry over.
    for (const Case& c : cases) {
        CTopicPageRows page = rowsOf({"a", "b", "c", "d", "e"});
        for (const Press& p : c.presses)
            page.PressOnRow(p.url, p.secondary, p.control, p.shift);
        EXPECT_EQ(page.CheckedUrls(), c.checked) << c.name;
    }

    // PressOnRow returns whether the checks changed, so a repeated plain press on the one checked
    // row gives false.
    CTopicPageRows page = rowsOf({"a", "b"});
    EXPECT_TRUE(page.PressOnRow("a", false, false, false));
    EXPECT_FALSE(page.PressOnRow("a", false, false, false)) << "nothing changed";
    // Find gives access to the page's own row, so the change reaches CheckedUrls, which drops row
    // a although it was checked a moment ago.
    page.Find("a")->strClass = "header";
    EXPECT_TRUE(page.CheckedUrls().empty()) << "rows without class body are not acted on";
}

// The names are matched whole and exactly; a caption is never taken apart (the main window passes a
// summary's kind as a value).
TEST(TopicRows, OnlyExactViewNamesNameAView)
{
    // Near misses: empty text, another letter case, a trailing space, text before a dash and a
    // shortened name. Each must give Other rather than the closest view.
    for (const char* name : {"", "All_Topic", "all_topic ", "版块-收藏帖汇总", "收藏帖"})
        EXPECT_EQ(TopicViewKindFromName(name), TopicViewKind::Other) << name;
    EXPECT_EQ(TopicViewKindFromName("关注帖汇总"), TopicViewKind::FollowedSummary);
}

} // namespace
} // namespace palaver
