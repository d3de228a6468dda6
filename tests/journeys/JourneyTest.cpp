// A user's day in the real program, one journey per test, each on an empty home of its own with the
// demo's fake forums: the program is started by its own start-up pieces, driven through the pages'
// elements and the widgets, and what the user sees and what lands on disk is checked.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiProbe.h"
#include "UiTestApp.h"

#include "BoardConfDlg.h"
#include "BoardDirectory.h"
#include "BoardConfTree.h"
#include "BoardEngine.h"
#include "BrowserView.h"
#include "CachePaths.h"
#include "CacheWatcher.h"
#include "Charset.h"
#include "CookieSetting.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "Database.h"
#include "DemoBoards.h"
#include "DialogRunner.h"
#include "ForumManagerThread.h"
#include "ForumTree.h"
#include "HTMLTopicView.h"
#include "HtmlForumView.h"
#include "HtmlReplyView.h"
#include "MainFrame.h"
#include "OptionsSheet.h"
#include "PalaverScheme.h"
#include "PreReadScheduler.h"
#include "PageRecords.h"
#include "PreRead.h"
#include "ProgramPaths.h"
#include "ReplyThread.h"
#include "Settings.h"
#include "ShutdownWatchdog.h"
#include "TextUtil.h"
#include "ThreadUtil.h"
#include "TopicPageFiles.h"
#include "WebProfiles.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::ChooseBoardInConfiguration;
using test::ClickCheck;
using test::CodingBoard;
using test::CountRows;
using test::DataDb;
using test::FirstBoard;
using test::FormDecode;
using test::IsFile;
using test::JourneyHome;
using test::kJourneyWaitMs;
using test::LogIn;
using test::OpenTopic;
using test::ReplyFromThePane;
using test::ProgramRun;
using test::UiProbe;
using test::WaitFor;
using test::WaitForDemoBoards;
using test::WithOptions;

constexpr char kTwoPageTopic[] = "/classic/thread-7-7.html"; // two pages, a picture and a smiley
const QString kTwoPageTitle = QStringLiteral("分享一点心得（7） - 编程开发 - 经典论坛");
const QString kPicturesShown = QStringLiteral(
    "(function(){var p=Array.from(document.images).filter(i=>/lake\\.png|smile\\.gif/.test(i.src));"
    "return p.length>=2 && p.every(i=>i.complete && i.naturalWidth>0);})()");

// Waits until the topic's page in the tab links its later page and the site's rule has listed that
// page among the topic's further pages (a click before that is an ordinary link to the site).
bool WaitForLaterPage(ProgramRun& run, int tab, const std::string& path)
{
    const QString link = QStringLiteral("!!document.querySelector('a[href=\"%1\"]')").arg(QString::fromStdString(path));
    return WaitFor([&] {
        const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
        return record &&
               std::find(record->lstNextPages.begin(), record->lstNextPages.end(), path) != record->lstNextPages.end() &&
               run.TabJs(tab, link).toBool();
    }, kJourneyWaitMs);
}

void TypeNumber(COptionsSheet& sheet, const char* id, const QString& text)
{
    auto* edit = sheet.findChild<QLineEdit*>(QString::fromLatin1(id));
    ASSERT_NE(edit, nullptr) << id;
    for (int i = 0; i < sheet.Tabs()->count(); ++i)
        if (sheet.Tabs()->widget(i)->isAncestorOf(edit))
            sheet.Tabs()->setCurrentIndex(i);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    EXPECT_EQ(edit->text(), text);
}

class Journey : public ::testing::Test
{
};

TEST_F(Journey, FirstStartShowsTheDemoSitesAndReadsATopicOffline)
{
    JourneyHome home;
    ProgramRun run(home);
    // The three demo sites in the tree, each with the first two of its boards.
    ASSERT_TRUE(WaitForDemoBoards(run));
    const QString tree = run.Js(run.Forum(), QStringLiteral("document.body.textContent")).toString();
    for (const char* site : {"Classic 经典论坛", "Modern 现代社区", "Single 单页小站"})
        EXPECT_TRUE(tree.contains(QString::fromUtf8(site))) << site;
    // The start page is the demo's home page.
    EXPECT_TRUE(WaitFor([&] { return run.TabUrl(0) == QString::fromStdString(run.Url("/")); }, kJourneyWaitMs));

    // A board double-clicked: its topics, read once from the forum.
    const int coding = CodingBoard(run);
    ASSERT_TRUE(run.ShowBoard(coding));
    const std::vector<std::string> rows = run.TopicRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), kTwoPageTopic), rows.end());
    for (const std::string& url : rows)
        EXPECT_EQ(url.rfind("/classic/thread-7-", 0), 0u) << url;
    test::Pump(500);
    EXPECT_EQ(home.forum.Log("/classic/forum-7.html").size(), 1u) << "a newly shown board is read once";

    // A topic clicked: its offline page in a tab, its pictures shown.
    int tab = OpenTopic(run, kTwoPageTopic);
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(WaitFor([&] { return run.TabJs(tab, kPicturesShown).toBool(); }, kJourneyWaitMs));
    TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    const std::string first = record->strLocalName;
    EXPECT_TRUE(IsFile(first));
    EXPECT_EQ(fs::weakly_canonical(first).string().rfind(fs::weakly_canonical(home.Path() / "cache").string(), 0), 0u)
        << first << " is not in the home's cache";
    const size_t pageFetches = home.forum.Log(kTwoPageTopic).size();
    const size_t lakeFetches = home.forum.Log("/classic/attach/lake.png").size();
    const size_t smileFetches = home.forum.Log("/classic/images/smile.gif").size();
    EXPECT_EQ(pageFetches, 1u);
    EXPECT_EQ(lakeFetches, 1u);
    EXPECT_EQ(smileFetches, 1u);
    // The pictures were kept by the plug-in: in the picture cache, each with its file.
    const fs::path imageDb = home.Path() / "database" / "user" / "image.db";
    for (const char* picture : {"/classic/attach/lake.png", "/classic/images/smile.gif"})
        EXPECT_TRUE(WaitFor([&] {
            return CountRows(imageDb, "SELECT COUNT(*) FROM image_cache WHERE Src = ? AND Headers <> '' AND FilePath <> '';",
                             {run.Url(picture)}) == 1;
        }, kJourneyWaitMs)) << picture;

    // Closed and opened again: the same offline page, its pictures from the cache.
    run.Frame().CloseTab(tab);
    ASSERT_EQ(run.TabTitled(kTwoPageTitle), -1);
    tab = OpenTopic(run, kTwoPageTopic);
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(WaitFor([&] { return run.TabJs(tab, kPicturesShown).toBool(); }, kJourneyWaitMs));
    EXPECT_EQ(home.forum.Log(kTwoPageTopic).size(), pageFetches);
    EXPECT_EQ(home.forum.Log("/classic/attach/lake.png").size(), lakeFetches);
    EXPECT_EQ(home.forum.Log("/classic/images/smile.gif").size(), smileFetches);

    // The page's link to its second page: the second page, captured beside the first.
    record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(WaitForLaterPage(run, tab, "/classic/thread-7-7-2.html"));
    run.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"/classic/thread-7-7-2.html\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("8楼")); }, kJourneyWaitMs));
    EXPECT_FALSE(run.TabText(tab).contains(QStringLiteral("4楼")));
    const fs::path second = LinkedPageLocalName(record->strLocalName, "/classic/thread-7-7-2.html");
    EXPECT_TRUE(IsFile(second));
    EXPECT_EQ(second.parent_path(), fs::path(record->strLocalName).parent_path());
    EXPECT_EQ(home.forum.Log("/classic/thread-7-7-2.html").size(), 1u);

    // A form of the topic's page posted (a later page the forum serves by POST): the request the
    // program sends for it carries the browser's own body, encoded once, and its answer is kept
    // beside the first page and shown.
    const QString value = QStringLiteral("中 文 100%&a+b");
    run.TabJs(tab, QStringLiteral("var f=document.createElement('form'); f.method='post'; f.action='%1';"
                                  "f.innerHTML='<input name=\"q\"><input name=\"pID\" value=\"3\">';"
                                  "f.elements.q.value='%2'; document.body.appendChild(f);"
                                  "f.requestSubmit();")
                       .arg(QString::fromStdString(run.Url(kTwoPageTopic)), value));
    ASSERT_TRUE(WaitFor([&] {
        const auto log = home.forum.Log(kTwoPageTopic);
        return !log.empty() && log.back().strMethod == "POST";
    }, kJourneyWaitMs));
    const test::LoggedRequest posted = home.forum.Log(kTwoPageTopic).back();
    EXPECT_EQ(posted.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(posted.strBody, record->strPostData) << "the browser's body, as it sent it";
    ASSERT_EQ(posted.strBody.rfind("q=", 0), 0u) << posted.strBody;
    const std::string q = posted.strBody.substr(2, posted.strBody.find('&') - 2);
    EXPECT_EQ(q.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.*+%"), std::string::npos)
        << q;
    std::string decoded = q;
    std::replace(decoded.begin(), decoded.end(), '+', ' ');
    decoded = UrlDecode(decoded);
    EXPECT_TRUE(decoded == value.toStdString() || GbkToUtf8(decoded) == value.toStdString()) << q;
    const fs::path third = PostedPageLocalName(first, posted.strBody);
    ASSERT_TRUE(WaitFor([&] { return IsFile(third) && run.TabUrl(tab).endsWith(QString::fromStdString(third.filename().string())); },
                        kJourneyWaitMs))
        << run.TabUrl(tab).toStdString();
    EXPECT_EQ(third.parent_path(), fs::path(first).parent_path());
}

TEST_F(Journey, OnlyTheClassicSiteTakesRepliesTheOtherDemoSitesSayTheyTakeNone)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    // Logged in, so only the site's own support decides (the three sites share the loopback host).
    LogIn(run);
    ASSERT_TRUE(home.forum.ClearLog());
    for (const int site : {3, 2}) { // Single, Modern
        SCOPED_TRACE(site);
        ASSERT_TRUE(run.ShowBoard(FirstBoard(run, site)));
        const std::vector<std::string> rows = run.TopicRows();
        ASSERT_FALSE(rows.empty());
        const int tab = OpenTopic(run, rows.front());
        ASSERT_GE(tab, 0);
        run.boxes.clear();
        ASSERT_TRUE(ReplyFromThePane(run, "顶"));
        EXPECT_EQ(run.boxes, std::vector<std::string>{"该论坛回复功能暂未开放"});
    }
    // Nothing was sent to either site (Classic's posting is the journey above).
    for (const test::LoggedRequest& request : home.forum.Log())
        EXPECT_NE(request.strMethod, "POST") << request.strTarget;
}

TEST_F(Journey, AReplyTypedInThePaneReachesTheForumAsItsEnginesRequestAndItsAnswerIsShown)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    // Replies need a login at the site.
    LogIn(run);
    ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
    const std::string topic = "/classic/thread-7-3.html";
    const int tab = OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    const std::string firstPage = record->strLocalName;
    const size_t topicFetches = home.forum.Log(topic).size();

    run.TabJs(tab, QStringLiteral("window.beforeReply = true"));
    const std::string text = "学习了 100% & a+b=c，谢谢分享";
    ASSERT_TRUE(ReplyFromThePane(run, text));
    EXPECT_EQ(run.boxes, std::vector<std::string>{"回复成功"});

    // The engine read the topic's form from the forum and sent it there, in the page's charset.
    // The topic page read again for its reply form, and the answer page the forum sent the reply to
    // (this one-page topic itself).
    EXPECT_EQ(home.forum.Log(topic).size(), topicFetches + 2);
    const auto posts = home.forum.Log("/classic/post.php");
    ASSERT_EQ(posts.size(), 1u);
    const auto& post = posts[0];
    EXPECT_EQ(post.strMethod, "POST");
    EXPECT_EQ(post.strTarget, "/classic/post.php?action=reply&fid=7&tid=3");
    EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Header("Referer"), run.Url(topic));
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& field : SplitTokens(post.strBody, "&")) {
        const size_t eq = field.find('=');
        ASSERT_NE(eq, std::string::npos) << post.strBody;
        fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    ASSERT_EQ(fields.size(), 4u) << post.strBody;
    EXPECT_EQ(fields[0].first, "post_body");
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(fields.begin() + 1, fields.end())),
              (std::vector<std::pair<std::string, std::string>>{{"ubb", "on"}, {"imageField.x", "39"}, {"imageField.y", "14"}}));
    // Encoded once: only unreserved characters and escapes on the wire, and one decoding gives the
    // GBK text typed.
    EXPECT_EQ(fields[0].second.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
              std::string::npos)
        << fields[0].second;
    EXPECT_EQ(GbkToUtf8(FormDecode(fields[0].second)), text) << fields[0].second;

    // The answer page, kept in the topic's folder, is loaded into the topic's tab.
    EXPECT_EQ(run.Frame().BrowserTabs()->GetActivePage(), tab);
    ASSERT_TRUE(WaitFor([&] {
        const auto shown = ResolvePalaverUrl(run.Frame().BrowserAt(tab)->Url(), run.Window().Profiles().Roots());
        return shown && shown->parent_path() == fs::weakly_canonical(firstPage).parent_path() &&
               run.TabJs(tab, QStringLiteral("window.beforeReply === undefined")).toBool() &&
               run.TabText(tab).contains(QStringLiteral("1楼"));
    }, kJourneyWaitMs)) << run.TabUrl(tab).toStdString();
    // Its tab is captioned with the page's title once the page is there.
    const QString title = run.TabJs(tab, QStringLiteral("document.title")).toString();
    ASSERT_FALSE(title.isEmpty());
    EXPECT_TRUE(WaitFor([&] { return run.Frame().BrowserTabs()->GetPageTitle(tab) == title; }, kJourneyWaitMs))
        << run.Frame().BrowserTabs()->GetPageTitle(tab).toStdString();
}

TEST_F(Journey, TheFirstTopicTakesTheStartPagesTabAndDeletingItsBoardLeavesNothingToOpen)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    ASSERT_EQ(run.TabCount(), 1);
    EXPECT_TRUE(WaitFor([&] { return run.TabUrl(0) == QString::fromStdString(run.Url("/")); }, kJourneyWaitMs));

    // The first topic opened takes the start page's tab.
    const int coding = CodingBoard(run);
    ASSERT_TRUE(run.ShowBoard(coding));
    const std::vector<std::string> rows = run.TopicRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(OpenTopic(run, rows[0]), 0);
    EXPECT_EQ(run.TabCount(), 1);
    const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(0);
    ASSERT_NE(record, nullptr);
    const fs::path boardFolder = fs::path(record->strLocalName).parent_path().parent_path();
    ASSERT_TRUE(fs::is_directory(boardFolder)) << boardFolder;

    // "删除版块" on the shown board: the list shows nothing and names no board.
    run.boxAnswer = QMessageBox::Ok;
    run.NodeMenuItem(run.BoardNode(coding), "i2");
    ASSERT_TRUE(WaitFor([&] { return run.BoardNode(coding) == 0 && run.TopicRows().empty(); }, kJourneyWaitMs))
        << run.TopicRows().size() << " rows";
    EXPECT_EQ(run.boxes, std::vector<std::string>{"您确定要删除该交流区吗？"});
    EXPECT_EQ(g_nCurrentBoardId.load(), 0);
    EXPECT_EQ(run.Frame().strCurrentCaption, "");
    const int page = run.Frame().NavigationPane()->indexOf(run.Frame().TopicView());
    ASSERT_GE(page, 0);
    EXPECT_EQ(run.Frame().NavigationPane()->tabText(page), QString());
    EXPECT_EQ(run.Js(run.Topics(), QStringLiteral("document.getElementById('total_num').textContent")).toString(),
              QStringLiteral("0"));
    EXPECT_FALSE(fs::exists(boardFolder));

    // What a click on a row still drawn would run: nothing is opened (the main window is told at
    // once), queued for download or made on disk.
    const size_t fetches = home.forum.Log(rows[1]).size();
    run.Topics().OpenTopic(rows[1], false);
    run.Topics().OpenTopic(rows[1], true);
    EXPECT_EQ(run.TabCount(), 1);
    EXPECT_EQ(run.Frame().PageRecords()->FindPageRecordByTab(0), record) << "the open topic's tab stays as it was";
    EXPECT_EQ(home.forum.Log(rows[1]).size(), fetches);
    EXPECT_FALSE(fs::exists(boardFolder)) << "the deleted board's folder is made again";
}

TEST_F(Journey, AFavouriteTopicIsInItsSitesSummaryAndTheOptionsPageSizeRepagesTheList)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    const int coding = CodingBoard(run);
    ASSERT_TRUE(run.ShowBoard(coding));
    // The board's three list pages read: 36 topics, one page of the list.
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 36u; }, kJourneyWaitMs)) << run.TopicRows().size();
    auto listPages = [&] { return run.Js(run.Topics(), QStringLiteral("document.getElementById('total_num').textContent")).toString(); };
    EXPECT_EQ(listPages(), QStringLiteral("1"));

    // Marked favourite from the row's menu: the row shows it, the topic database keeps it.
    const std::string favourite = "/classic/thread-7-5.html";
    run.TopicRowMenuItem(favourite, "i1");
    ASSERT_TRUE(WaitFor([&] { return run.TopicRowType(favourite) == "favorite"; }, kJourneyWaitMs))
        << run.TopicRowType(favourite);
    EXPECT_TRUE(WaitFor([&] {
        return CountRows(DataDb(home), "SELECT COUNT(*) FROM topic_cache WHERE Url = ? AND CareFlag = 1;", {favourite}) == 1;
    }, kJourneyWaitMs));

    // The site's favourites summary from its node's menu: that topic alone.
    run.NodeMenuItem(run.Forum().Tree().FindSite(1)->hNode, "bi3");
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows() == std::vector<std::string>{favourite}; }, kJourneyWaitMs));
    EXPECT_EQ(run.Frame().strCurrentCaption, "Classic 经典论坛-收藏帖汇总");

    // Back to the board; ten topics a page typed into the options sheet: the list is paged anew
    // and the choice is in the home's settings file.
    ASSERT_TRUE(run.ShowBoard(coding));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 36u; }, kJourneyWaitMs));
    WithOptions(run, [](COptionsSheet& sheet) { TypeNumber(sheet, "1010", QStringLiteral("10")); });
    EXPECT_EQ(Settings().GetTopicNum(), 10);
    EXPECT_TRUE(WaitFor([&] { return run.TopicRows().size() == 10u && listPages() == QStringLiteral("4"); }, kJourneyWaitMs))
        << run.TopicRows().size() << " rows, " << listPages().toStdString() << " pages";
    std::ifstream config(home.Path() / "config" / "config.xml");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find("nTopicNum=\"10\""), std::string::npos) << text.str();
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

TEST_F(Journey, ABoardAddedInTheConfigurationAndTheMarksAndBookmarksOutliveARestart)
{
    JourneyHome home;
    int added = 0;
    const std::string favourite = "/classic/thread-7-5.html";
    const std::string read = "/classic/thread-7-4.html";
    std::map<std::string, std::string> marks;
    std::vector<int> boardsBefore;
    {
        ProgramRun run(home);
        ASSERT_TRUE(WaitForDemoBoards(run));
        // A board of Single chosen in the forum configuration: a leaf of its site in the tree, read
        // when shown.
        added = ChooseBoardInConfiguration(run, 3, "程序设计");
        ASSERT_NE(added, 0);
        ASSERT_TRUE(WaitFor([&] { return run.BoardNode(added) && run.PageNodeAttr(run.BoardNode(added), "type") == "leaf"; },
                            kJourneyWaitMs));
        const std::vector<int> single = run.BoardsOf(3);
        EXPECT_NE(std::find(single.begin(), single.end(), added), single.end());
        ASSERT_TRUE(run.ShowBoard(added));
        EXPECT_EQ(home.forum.Log("/single/board-3.asp").size(), 1u);
        for (const std::string& url : run.TopicRows())
            EXPECT_EQ(url.rfind("/single/view.asp?id=", 0), 0u) << url;

        // On Classic's first board: a favourite, a topic read, and the two-page topic read up to its
        // second page, then closed (its reading position kept).
        ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
        run.TopicRowMenuItem(favourite, "i1");
        ASSERT_TRUE(WaitFor([&] { return run.TopicRowType(favourite) == "favorite"; }, kJourneyWaitMs));
        ASSERT_GE(OpenTopic(run, read), 0);
        const int tab = OpenTopic(run, kTwoPageTopic);
        ASSERT_GE(tab, 0);
        ASSERT_TRUE(WaitForLaterPage(run, tab, "/classic/thread-7-7-2.html"));
        run.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"/classic/thread-7-7-2.html\"]').click()"));
        ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("8楼")); }, kJourneyWaitMs));
        run.Frame().CloseTab(tab);
        // Both topics read look read (their rows learn it once the pages are read), and the closed
        // tab's reading position has reached the list's page.
        const std::string untouched = "/classic/thread-7-9.html";
        EXPECT_TRUE(WaitFor([&] {
            return run.TopicRowType(read) != run.TopicRowType(untouched) &&
                   run.TopicRowType(kTwoPageTopic) != run.TopicRowType(untouched);
        }, kJourneyWaitMs)) << "a read topic looks read";
        ASSERT_TRUE(test::WaitForView(&run.Topics(), kJourneyWaitMs));
        for (const std::string& url : run.TopicRows())
            marks[url] = run.TopicRowType(url);
        boardsBefore = run.BoardsOf(1);
        for (int site : {2, 3})
            for (int id : run.BoardsOf(site))
                boardsBefore.push_back(id);
        run.Close();
        EXPECT_EQ(run.boxes, std::vector<std::string>{"是否确认退出Palaverhall"});
    }
    EXPECT_EQ(CountRows(DataDb(home), "SELECT COUNT(*) FROM topic_cache WHERE Url = ? AND BookMark <> '';", {kTwoPageTopic}), 1);

    // Started again on the same home: the tree as it was, no demo boards chosen again.
    ProgramRun run(home);
    EXPECT_EQ(run.Window().DemoBoards(), nullptr);
    std::vector<int> boardsAfter = run.BoardsOf(1);
    for (int site : {2, 3})
        for (int id : run.BoardsOf(site))
            boardsAfter.push_back(id);
    EXPECT_EQ(boardsAfter, boardsBefore);
    ASSERT_NE(run.BoardNode(added), 0);
    EXPECT_EQ(run.PageNodeAttr(run.BoardNode(added), "type"), "leaf");
    // The marks of the board's rows as they were.
    ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == marks.size(); }, kJourneyWaitMs));
    std::map<std::string, std::string> marksAfter;
    for (const std::string& url : run.TopicRows())
        marksAfter[url] = run.TopicRowType(url);
    EXPECT_EQ(marksAfter, marks);
    EXPECT_EQ(marksAfter[favourite], "favorite");
    // The two-page topic opens where its reader left it: its second page, from the disk.
    const size_t fetches = home.forum.Log("/classic/thread-7-7-2.html").size();
    run.ClickTopicRow(kTwoPageTopic);
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < run.TabCount(); ++i)
            if (run.TabText(i).contains(QStringLiteral("8楼")))
                return true;
        return false;
    }, kJourneyWaitMs));
    EXPECT_EQ(home.forum.Log("/classic/thread-7-7-2.html").size(), fetches);
}

// Every board of the tree (by site), its node's state in the model.
std::map<int, std::vector<int>> TreeBoards(ProgramRun& run)
{
    std::map<int, std::vector<int>> boards;
    for (int site : run.SiteIds())
        boards[site] = run.BoardsOf(site);
    return boards;
}

// The boards' node states as the tree's page shows them, for a failure's message.
std::string NodeStates(ProgramRun& run, const std::map<int, std::vector<int>>& boards)
{
    std::string text;
    for (const auto& [site, ids] : boards)
        for (int id : ids) {
            const intptr_t node = run.BoardNode(id);
            text += "site " + std::to_string(site) + " board " + std::to_string(id) + ": " +
                    run.PageNodeAttr(node, "type") + "/" + run.PageNodeAttr(node, "isloaded") + "\n";
        }
    CScopedLock lock(g_csPreReadJobs);
    for (const auto& job : g_lstPreReadJobs)
        text += "job of board " + std::to_string(job->board_id) + " pending " + std::to_string(job->nPending) + "\n";
    return text;
}

bool AllLoadedLeaves(ProgramRun& run, const std::map<int, std::vector<int>>& boards)
{
    for (const auto& [site, ids] : boards)
        for (int id : ids) {
            const intptr_t node = run.BoardNode(id);
            if (run.PageNodeAttr(node, "type") != "leaf" || run.PageNodeAttr(node, "isloaded") != "yes")
                return false;
        }
    CScopedLock lock(g_csPreReadJobs);
    return g_lstPreReadJobs.empty();
}

TEST_F(Journey, PreReadingOfEveryBoardStoresEachTopicWithItsPictures)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    LogIn(run); // Modern's boards need it
    const std::map<int, std::vector<int>> boards = TreeBoards(run);

    // Each board's list address, and how often the forum was asked for it before.
    std::map<int, std::pair<std::string, size_t>> lists;
    for (const auto& [site, ids] : boards)
        for (int id : ids) {
            const BoardThreadInfo* board = run.Forum().Engine().FindBoardThread(id);
            ASSERT_NE(board, nullptr);
            const std::string path = board->strBoardUrl.substr(0, board->strBoardUrl.find('?'));
            lists[id] = {path, home.forum.Log(path).size()};
        }

    // While it runs, at most one board of a site is being pre-read at a time.
    std::map<int, size_t> mostLoading;
    UiProbe probe([&] {
        for (const auto& [site, ids] : boards) {
            size_t loading = 0;
            for (int id : ids) {
                const ForumNode* node = run.Forum().FindNode(run.BoardNode(id));
                loading += node && node->Type() == "loading" ? 1 : 0;
            }
            mostLoading[site] = std::max(mostLoading[site], loading);
        }
    });
    WithOptions(run, [](COptionsSheet& sheet) { ClickCheck(sheet, "1051", true); });
    ASSERT_TRUE(Settings().GetAllPreload());
    auto allRead = [&] {
        const UiProbe::OwnWork asking(probe);
        for (const auto& [id, list] : lists)
            if (home.forum.Log(list.first).size() <= list.second)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return allRead() && AllLoadedLeaves(run, boards); }, 150000)) << NodeStates(run, boards);
    // A sample can miss a site's reads altogether when they are quick, so only "more than one" fails.
    for (const auto& [site, most] : mostLoading)
        EXPECT_LE(most, 1u) << "site " << site;
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();

    // Every board has the topics of (at least) its first list page stored as offline pages, and
    // every offline page named in the topic database is on disk (named by its place in the cache).
    const std::string cache = (home.Path() / "cache" / "").string();
    Database data;
    ASSERT_TRUE(data.Open(DataDb(home)));
    for (const auto& [site, ids] : boards)
        for (int id : ids) {
            SCOPED_TRACE("board " + std::to_string(id));
            int topics = 0;
            int stored = 0;
            for (Query q = data.ExecQuery("SELECT Url, LocalName FROM topic_cache WHERE BoardID = ?;", {id});
                 q.Ok() && !q.Eof(); q.NextRow()) {
                ++topics;
                const std::string local = q.GetStringField("LocalName");
                if (local.empty())
                    continue;
                EXPECT_NE(local.front(), '/') << local;
                EXPECT_TRUE(IsFile(RealCachePath(local, cache))) << q.GetStringField("Url");
                ++stored;
            }
            EXPECT_GT(topics, 0);
            EXPECT_GE(stored, std::min(topics, 12));
        }
    // Their pictures are in the picture cache, each with its file.
    Database images;
    ASSERT_TRUE(images.Open(home.Path() / "database" / "user" / "image.db"));
    std::set<std::string> pictures;
    for (Query q = images.ExecQuery("SELECT Src, FilePath FROM image_cache WHERE Headers <> '';"); q.Ok() && !q.Eof();
         q.NextRow()) {
        EXPECT_TRUE(IsFile(RealCachePath(q.GetStringField("FilePath"), cache))) << q.GetStringField("Src");
        const std::string src = q.GetStringField("Src");
        pictures.insert(src.substr(src.find('/', src.find("//") + 2)));
    }
    for (const char* picture : {"/classic/attach/lake.png", "/classic/images/smile.gif", "/modern/img/cover.png"})
        EXPECT_TRUE(pictures.count(picture)) << picture;
    EXPECT_LT(probe.LongestGapMs(), 250) << "the user-interface thread stalled";
    std::fprintf(stderr, "longest UI stall while pre-reading: %lld ms\n", static_cast<long long>(probe.LongestGapMs()));
}

TEST_F(Journey, AForumThatStallsAndDisappearsDuringAPreReadLeavesTheWindowResponsive)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    LogIn(run); // every board can be pre-read
    const std::map<int, std::vector<int>> boards = TreeBoards(run);
    // The second board of Classic is the one shown.
    const int shown = run.BoardsOf(1).at(1);
    ASSERT_TRUE(run.ShowBoard(shown));
    const std::string shownPath = "/classic/forum-8.html";
    ASSERT_EQ(home.forum.Log(shownPath).size(), 1u);

    // From now on its list page stalls after a few bytes.
    ASSERT_TRUE(home.forum.Script(R"({"routes":[{"path":"/classic/forum-8.html","stall":60,"stall_after":64,)"
                                  R"("content_type":"text/html; charset=gbk","body":"<html><head><title>x</title></head><body>)"
                                  R"(<table>................................................................</table></body></html>"}]})"));
    UiProbe probe;
    WithOptions(run, [](COptionsSheet& sheet) { ClickCheck(sheet, "1051", true); });
    // The pre-read reaches the shown board and hangs there; then the forum is gone.
    ASSERT_TRUE(WaitFor([&] {
        const UiProbe::OwnWork asking(probe);
        return home.forum.Log(shownPath).size() == 2u;
    }, kJourneyWaitMs));
    test::Pump(300);
    {
        const UiProbe::OwnWork stopping(probe);
        home.forum.Stop();
    }

    ASSERT_TRUE(WaitFor([&] { return AllLoadedLeaves(run, boards); }, 120000)) << NodeStates(run, boards);
    // The failure is told once, for the board the user is looking at.
    EXPECT_TRUE(WaitFor([&] { return !run.boxes.empty(); }, kJourneyWaitMs));
    test::Pump(500);
    EXPECT_EQ(run.boxes, std::vector<std::string>{"获取最新帖子失败，原因:网络连接失败或论坛已经改版..."});
    EXPECT_EQ(g_nCurrentBoardId.load(), shown);
    EXPECT_TRUE(WaitFor([&] {
        return run.Js(run.Topics(), QStringLiteral("getComputedStyle(document.getElementById('layer_mask')).display"))
                   .toString() == QStringLiteral("none");
    }, kJourneyWaitMs)) << "the busy mask is taken down";
    EXPECT_LT(probe.LongestGapMs(), 250) << "the user-interface thread stalled";
    std::fprintf(stderr, "longest UI stall during the failing pre-read: %lld ms\n",
                 static_cast<long long>(probe.LongestGapMs()));
}

// A run whose background threads cannot be made: each start failure is told with its own box (the
// cache watcher's, the pre-read scheduler's, the forum-management thread's, the
// board-configuration thread's, the reply thread's, and a board reader's each time one is asked
// for), and the program goes on without them and closes normally.
TEST_F(Journey, EachThreadThatCannotStartIsToldAndTheProgramGoesOnWithoutIt)
{
    JourneyHome home;
    {
        // A first run chooses the demo boards, so the tree has boards to read.
        ProgramRun run(home);
        ASSERT_TRUE(WaitForDemoBoards(run));
        run.Close();
    }
    const std::set<std::string_view> refused = {kCacheWatcherThreadName, kPreReadSchedulerThreadName,
                                                kForumManagerThreadName, kBoardConfThreadName,
                                                kReplyThreadName,        kBoardReaderThreadName};
    SetThreadStartRefusal([&refused](std::string_view purpose) { return refused.count(purpose) > 0; });
    struct LetThreadsStart
    {
        ~LetThreadsStart() { SetThreadStartRefusal({}); }
    } letThreadsStart; // also when an assertion ends the test early
    {
        ProgramRun run(home);
        ASSERT_TRUE(WaitFor([&] { return run.boxes.size() >= 5u; }, kJourneyWaitMs)) << run.boxes.size();
        std::vector<std::string> boxes = run.boxes;
        std::sort(boxes.begin(), boxes.end());
        EXPECT_EQ(boxes, (std::vector<std::string>{" 论坛管理线程!!!", " 预读失败!!!", "ERROR: Cannot create reply thread!!!",
                                                   "ERROR: Cannot create thread!!!", "ERROR: Cannot create thread!!!"}));
        EXPECT_TRUE(run.ViewsShown());
        EXPECT_FALSE(run.Forum().IsPreReadSchedulerRunning());
        EXPECT_FALSE(CReplyThread::GetInstance()->IsRunning());

        // A board shown, then pre-read, without a reader: told each time; nothing is read and the
        // board's node is a plain board again.
        run.boxes.clear();
        const int board = FirstBoard(run, 1);
        ASSERT_NE(board, 0);
        const BoardThreadInfo* record = run.Forum().Engine().FindBoardThread(board);
        ASSERT_NE(record, nullptr);
        const std::string list = record->strBoardUrl;
        const size_t listReads = home.forum.Log(list).size();
        run.MouseOnNode(run.BoardNode(board), "dblclick");
        ASSERT_TRUE(WaitFor([&] { return !run.boxes.empty(); }, kJourneyWaitMs));
        EXPECT_EQ(g_nCurrentBoardId.load(), board);
        run.NodeMenuItem(run.BoardNode(board), "preloading");
        ASSERT_TRUE(WaitFor([&] { return run.boxes.size() >= 2u; }, kJourneyWaitMs));
        EXPECT_EQ(run.boxes, (std::vector<std::string>(2, "ERROR: Cannot create thread!!!")));
        EXPECT_TRUE(WaitFor([&] { return run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; }, kJourneyWaitMs));
        EXPECT_EQ(run.Forum().Engine().GetBoardThreadId(board), 0u);
        test::Pump(300);
        EXPECT_EQ(run.boxes.size(), 2u);
        EXPECT_EQ(home.forum.Log(list).size(), listReads);
        run.Close();
    }
}

} // namespace
} // namespace palaver

int main(int argc, char** argv)
{
    // The process is set up as the program's own start sets it up before its application exists.
    setenv("PALAVERDESK_DATA_DIR", PALAVER_STAGE_DIR, 0);
    palaver::PrepareBrowserEngine();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The last run's forced end must not turn the result into a success.
    palaver::DisarmShutdownWatchdog();
    return result;
}
