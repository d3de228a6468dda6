// A user's day in the real program, one journey per test, each on an empty home of its own with the
// demo's fake forums: the program is started by its own start-up pieces, driven through the pages'
// elements and the widgets, and what the user sees and what lands on disk is checked.
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BoardConfDlg.h"
#include "BoardConfTree.h"
#include "BrowserView.h"
#include "Charset.h"
#include "CookieSetting.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "Database.h"
#include "DemoBoards.h"
#include "DialogRunner.h"
#include "ForumTree.h"
#include "HTMLTopicView.h"
#include "HtmlForumView.h"
#include "HtmlReplyView.h"
#include "MainFrame.h"
#include "OptionsSheet.h"
#include "PalaverScheme.h"
#include "PageRecords.h"
#include "PreRead.h"
#include "ProgramPaths.h"
#include "TextUtil.h"
#include "TopicPageFiles.h"
#include "WebProfiles.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

constexpr char kTwoPageTopic[] = "/classic/thread-7-7.html"; // two pages, a picture and a smiley
const QString kTwoPageTitle = QStringLiteral("分享一点心得（7） - 编程开发 - 经典论坛");
const QString kPicturesShown = QStringLiteral(
    "(function(){var p=Array.from(document.images).filter(i=>/lake\\.png|smile\\.gif/.test(i.src));"
    "return p.length>=2 && p.every(i=>i.complete && i.naturalWidth>0);})()");

bool IsFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

fs::path DataDb(const JourneyHome& home)
{
    return home.Path() / "database" / "user" / "data.db";
}

// The demo's first start: its sites get their first two boards each; true once all are leaves of
// the tree's page.
bool WaitForDemoBoards(ProgramRun& run)
{
    CDemoBoardChooser* chooser = run.Window().DemoBoards();
    if (!chooser)
        return false;
    return WaitFor(
        [&] {
            if (!chooser->Committed() || run.SiteIds().size() != 3)
                return false;
            for (int site : run.SiteIds()) {
                const std::vector<int> boards = run.BoardsOf(site);
                if (boards.size() != 2)
                    return false;
                for (int id : boards)
                    if (run.PageNodeAttr(run.BoardNode(id), "type") != "leaf")
                        return false;
            }
            return true;
        },
        kJourneyWaitMs);
}

// The first board of Classic (编程开发, /classic/forum-7.html).
int CodingBoard(ProgramRun& run)
{
    const std::vector<int> boards = run.BoardsOf(1);
    return boards.empty() ? 0 : boards.front();
}

// A topic opened from its row in a tab showing its offline page; the tab's index (-1 when none).
int OpenTopic(ProgramRun& run, const std::string& url)
{
    run.ClickTopicRow(url);
    auto tab = [&] {
        for (int i = 0; i < run.TabCount(); ++i) {
            const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(i);
            if (record && record->strUrl == url && !record->strLocalName.empty() &&
                run.TabUrl(i).startsWith(QLatin1String("palaver:")) && !run.TabText(i).isEmpty())
                return i;
        }
        return -1;
    };
    EXPECT_TRUE(WaitFor([&] { return tab() >= 0; }, kJourneyWaitMs)) << url;
    return tab();
}

// The user logs in at Modern (the demo's site that needs it) on its login page, opened from the
// login menu; the three sites share the loopback host, so the login counts for all of them.
void LogIn(ProgramRun& run)
{
    const int before = run.TabCount();
    run.Frame().OnCommand(32978 + 1);
    ASSERT_EQ(run.TabCount(), before + 1);
    const int tab = before;
    ASSERT_TRUE(WaitFor([&] {
        return run.TabJs(tab, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
    }, kJourneyWaitMs));
    run.TabJs(tab, QStringLiteral("document.querySelector('input[name=\"username\"]').value='reader';"
                                  "document.querySelector('input[name=\"password\"]').value='secret';"
                                  "document.querySelector('button[type=\"submit\"]').click();"));
    std::string domain;
    ASSERT_TRUE(WaitFor([&] { return CCookieSetting::GetInstance()->IsLoggedIn(run.Url("/"), domain); }, kJourneyWaitMs));
    run.Frame().CloseTab(tab);
}

// Runs the options sheet from the window's menu command; act works its real widgets.
void WithOptions(ProgramRun& run, const std::function<void(COptionsSheet&)>& act)
{
    int runs = 0;
    SetDialogRunner([&](QDialog& dialog) {
        ++runs;
        auto& sheet = dynamic_cast<COptionsSheet&>(dialog);
        sheet.show();
        act(sheet);
        sheet.OnOk();
        return sheet.result();
    });
    run.Frame().OnCommand(32818);
    SetDialogRunner({});
    EXPECT_EQ(runs, 1);
}

void ClickCheck(COptionsSheet& sheet, const char* id, bool on)
{
    auto* box = sheet.findChild<QCheckBox*>(QString::fromLatin1(id));
    ASSERT_NE(box, nullptr) << id;
    for (int i = 0; i < sheet.Tabs()->count(); ++i)
        if (sheet.Tabs()->widget(i)->isAncestorOf(box))
            sheet.Tabs()->setCurrentIndex(i);
    if (box->isChecked() != on)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_EQ(box->isChecked(), on) << id;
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

int CountRows(const fs::path& db, const std::string& sql, const std::vector<DbValue>& args = {})
{
    Database data;
    if (!data.Open(db))
        return -1;
    Query q = data.ExecQuery(sql, args);
    return q.Ok() && !q.Eof() ? q.GetIntField(0) : -1;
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
    ASSERT_TRUE(WaitFor([&] {
        return run.TabJs(tab, QStringLiteral("!!document.querySelector('a[href=\"/classic/thread-7-7-2.html\"]')")).toBool();
    }, kJourneyWaitMs));
    run.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"/classic/thread-7-7-2.html\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("8楼")); }, kJourneyWaitMs));
    EXPECT_FALSE(run.TabText(tab).contains(QStringLiteral("4楼")));
    const fs::path second = LinkedPageLocalName(record->strLocalName, "/classic/thread-7-7-2.html");
    EXPECT_TRUE(IsFile(second));
    EXPECT_EQ(second.parent_path(), fs::path(record->strLocalName).parent_path());
    EXPECT_EQ(home.forum.Log("/classic/thread-7-7-2.html").size(), 1u);
}

// Form decoding of one field value: "+" is a space, "%XY" a byte.
std::string FormDecode(const std::string& value)
{
    std::string plus = value;
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return UrlDecode(plus);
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
    // The reply pane from the window's command, the text typed into it and sent with its button.
    if (!run.Frame().bReplyPaneShown)
        run.Frame().OnCommand(32811);
    ASSERT_TRUE(WaitFor([&] { return run.Reply().isVisible(); }, kJourneyWaitMs));
    const std::string text = "学习了 100% & a+b=c，谢谢分享";
    run.Js(run.Reply(), QStringLiteral("var t=document.getElementById('replyText'); t.focus(); t.value=%1;"
                                       " t.dispatchEvent(new Event('input',{bubbles:true}));")
                            .arg(QStringLiteral("'") + QString::fromStdString(text) + QStringLiteral("'")));
    run.Js(run.Reply(), QStringLiteral("document.getElementById('reply').click()"));
    ASSERT_TRUE(WaitFor([&] { return !run.boxes.empty(); }, kJourneyWaitMs));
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
}

} // namespace
} // namespace palaver

int main(int argc, char** argv)
{
    // The process is set up as the program's own start sets it up before its application exists.
    setenv("PALAVERDESK_DATA_DIR", PALAVER_STAGE_DIR, 0);
    palaver::PrepareBrowserEngine();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
