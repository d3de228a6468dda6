// Automatic reply in the real program: logged in on the demo forum and with automatic reply set up
// for the Classic site in the options sheet, a topic opened from its row is answered once by itself,
// its row is marked answered, and opening it again sends nothing more.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "Charset.h"
#include "FileUtil.h"
#include "MainFrame.h"
#include "OptionsSheet.h"
#include "ReplySites.h"
#include "Settings.h"
#include "TextUtil.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace palaver {
namespace {

using test::kJourneyWaitMs;
using test::WaitFor;

const QString kAutoReplyText = QStringLiteral("自动回复：已阅");

// The options sheet's reply page in front with the Classic site chosen; its automatic-reply text box.
QPlainTextEdit* ClassicAutoReplyText(COptionsSheet& sheet)
{
    auto* sites = sheet.findChild<QComboBox*>(QStringLiteral("1038"));
    EXPECT_NE(sites, nullptr);
    if (!sites)
        return nullptr;
    // The reply page in front: it is filled when first shown.
    for (int i = 0; i < sheet.Tabs()->count(); ++i)
        if (sheet.Tabs()->widget(i)->isAncestorOf(sites))
            sheet.Tabs()->setCurrentIndex(i);
    const int classic = sites->findText(QStringLiteral("Classic"), Qt::MatchContains);
    QStringList names;
    for (int i = 0; i < sites->count(); ++i)
        names << sites->itemText(i);
    EXPECT_GE(classic, 0) << names.join(QStringLiteral(", ")).toStdString();
    sites->setCurrentIndex(classic);
    auto* text = sheet.findChild<QPlainTextEdit*>(QStringLiteral("1037"));
    EXPECT_NE(text, nullptr);
    return text;
}

// The Classic site's automatic reply ticked and its text typed in the options sheet's reply page.
void SetUpAutoReply(test::ProgramRun& run, const QString& replyText = kAutoReplyText)
{
    test::WithOptions(run, [&](COptionsSheet& sheet) {
        QPlainTextEdit* text = ClassicAutoReplyText(sheet);
        ASSERT_NE(text, nullptr);
        test::ClickCheck(sheet, "1036", true);
        text->setFocus();
        text->insertPlainText(replyText); // typed (the test keyboard has no Chinese keys)
    });
}

// What the forum was sent as replies, in order: the topic (its tid) and the text of each, as the
// forum reads its GBK form.
std::vector<std::pair<std::string, std::string>> Replies(test::JourneyHome& home)
{
    std::vector<std::pair<std::string, std::string>> replies;
    for (const auto& post : home.forum.Log("/classic/post.php")) {
        const size_t tid = post.strTarget.find("tid=");
        std::string text;
        for (const std::string& field : SplitTokens(post.strBody, "&"))
            if (field.rfind("post_body=", 0) == 0)
                text = GbkToUtf8Strict(test::FormDecode(field.substr(10))).value_or("<not GBK>");
        replies.emplace_back(tid == std::string::npos ? post.strTarget : post.strTarget.substr(tid + 4), text);
    }
    return replies;
}

int AutoReplyFlag(test::JourneyHome& home, const std::string& topic)
{
    return test::CountRows(test::DataDb(home), "SELECT AutoReplyFlag FROM topic_cache WHERE Url = ?;", {topic});
}

TEST(AutoReplyJourney, ATopicOpenedFromItsRowIsAnsweredOnceByItselfAndNotWhenOpenedAgain)
{
    test::JourneyHome home;
    test::ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run, QStringLiteral("Classic 经典论坛"));
    SetUpAutoReply(run);
    ASSERT_TRUE(Settings().IsAutoReplyEnabled(1));
    ASSERT_EQ(Settings().GetAutoReplyContent(1), kAutoReplyText.toStdString());
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));

    // Opened from its row: fetched, shown, and answered by itself.
    const std::string topic = "/classic/thread-7-3.html";
    const int tab = test::OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    EXPECT_TRUE(run.Frame().StatusText().contains(QStringLiteral("■自动回复：开启"))) << run.Frame().StatusText().toStdString();
    using Reply = std::pair<std::string, std::string>;
    ASSERT_TRUE(WaitFor([&] { return !Replies(home).empty(); }, kJourneyWaitMs)) << "no reply reached the forum";
    EXPECT_EQ(Replies(home), (std::vector<Reply>{{"3", kAutoReplyText.toStdString()}}));
    ASSERT_TRUE(WaitFor([&] { return AutoReplyFlag(home, topic) == 1; }, kJourneyWaitMs)) << "the row is not marked answered";

    // Opened again from its row after its tab was closed: its page from the cache, no reply.
    run.Frame().CloseTab(tab);
    ASSERT_GE(test::OpenTopic(run, topic), 0);
    // Another topic opened in the same tab is answered in turn: the reply thread sends in the order
    // asked, so a second reply to the first topic would have come before it.
    const std::string other = "/classic/thread-7-4.html";
    run.TopicRowMenuItem(other, "topic_openInSameTab");
    ASSERT_TRUE(WaitFor([&] { return Replies(home).size() >= 2; }, kJourneyWaitMs)) << "the other topic was not answered";
    EXPECT_EQ(Replies(home), (std::vector<Reply>{{"3", kAutoReplyText.toStdString()}, {"4", kAutoReplyText.toStdString()}}));
    ASSERT_TRUE(WaitFor([&] { return AutoReplyFlag(home, other) == 1; }, kJourneyWaitMs));
    EXPECT_EQ(AutoReplyFlag(home, topic), 1);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

TEST(AutoReplyJourney, AnAutomaticReplyWithAnEmojiIsKeptWholeAcrossARestartAndPostedAsABrowserSendsIt)
{
    const QString text = QStringLiteral("已阅😀，谢谢 &#65; 👍");
    // The Classic forum's GBK lacks both emoji: a browser sends each as a character reference; the
    // text that was typed as a reference stays the text it was.
    const std::string sent = "已阅&#128512;，谢谢 &#65; &#128077;";
    test::JourneyHome home;
    {
        test::ProgramRun run(home);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        SetUpAutoReply(run, text);
        EXPECT_EQ(Settings().GetAutoReplyContent(1), text.toStdString());
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    }
    // The settings file is still GBK, the emoji in it as character references.
    const std::string config = ReadFileBytes(home.Path() / "config" / "config.xml").value_or("");
    EXPECT_NE(config.find("encoding=\"gb2312\""), std::string::npos);
    EXPECT_NE(config.find(Utf8ToGbk("replyContent=\"已阅&#128512;，谢谢 &amp;#65; &#128077;\"")), std::string::npos) << config;

    // Started again: the options sheet shows the text whole, and it is what the forum is sent.
    test::ProgramRun run(home);
    ASSERT_TRUE(run.ViewsShown());
    // The window settled as the user finds it: the start page shown in its tab.
    ASSERT_TRUE(WaitFor([&] { return run.TabCount() > 0 && !run.TabText(0).isEmpty(); }, kJourneyWaitMs));
    EXPECT_EQ(Settings().GetAutoReplyContent(1), text.toStdString());
    QString shown;
    test::WithOptions(run, [&](COptionsSheet& sheet) {
        if (QPlainTextEdit* box = ClassicAutoReplyText(sheet))
            shown = box->toPlainText();
    });
    EXPECT_EQ(shown, text);
    test::LogIn(run, QStringLiteral("Classic 经典论坛")); // nobody is logged in at a start
    ASSERT_TRUE(WaitFor([&] { return test::CodingBoard(run) > 0; }, kJourneyWaitMs));
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));
    ASSERT_GE(test::OpenTopic(run, "/classic/thread-7-3.html"), 0);
    ASSERT_TRUE(WaitFor([&] { return !Replies(home).empty(); }, kJourneyWaitMs)) << "no reply reached the forum";
    using Reply = std::pair<std::string, std::string>;
    EXPECT_EQ(Replies(home), (std::vector<Reply>{{"3", sent}}));
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// The reply sites of the process as they were, again at the end of a test that changed them.
struct RestoreReplySites
{
    ReplySiteTable saved = ReplySites();
    ~RestoreReplySites() { SetReplySites(saved); }
};

// The Classic site answered by the reply engine that follows the forum's answer to a page naming the
// new post (as the video forum's is): its topic pages carry that engine's reply button, its quick
// reply is taken with a 302 to a page that cannot be fetched (the connection reset).
void ServeClassicAsAQuickReplyForumWhoseFollowUpFails(test::JourneyHome& home)
{
    ReplySiteTable sites = ReplySites();
    sites.strVideoForum = sites.strMainForum;
    sites.strMainForum.clear();
    ASSERT_FALSE(sites.strVideoForum.empty());
    SetReplySites(sites);
    Json::Value script;
    for (const char* tid : {"3", "4"}) {
        const std::vector<Json::Value> pages = test::DemoRoutes(std::string("/classic/thread-7-") + tid + ".html");
        ASSERT_EQ(pages.size(), 1u);
        Json::Value page = pages[0];
        std::string body = page["body"].asString();
        body.insert(body.rfind("</body>"),
                    std::string("<a href=\"/reply.php?fid=7&amp;tid=") + tid + "\" class=\"btn_reply\"></a>");
        page["body"] = body;
        script["routes"].append(page);
    }
    Json::Value taken;
    taken["path"] = "/rapid_reply.php";
    taken["method"] = "POST";
    taken["redirect"] = "/classic/replied.html";
    script["routes"].append(taken);
    Json::Value reset;
    reset["path"] = "/classic/replied.html";
    reset["drop"] = true;
    script["routes"].append(reset);
    ASSERT_TRUE(home.forum.ScriptJson(script));
}

// The quick replies the forum took, in order: the topic (tid) of each.
std::vector<std::string> QuickReplies(test::JourneyHome& home)
{
    std::vector<std::string> topics;
    for (const auto& post : home.forum.Log("/rapid_reply.php")) {
        const size_t tid = post.strTarget.find("tid=");
        topics.push_back(tid == std::string::npos ? post.strTarget : post.strTarget.substr(tid + 4));
    }
    return topics;
}

TEST(AutoReplyJourney, AReplyTheForumTookIsMarkedAnsweredWhenThePageAfterItCannotBeFetched)
{
    test::JourneyHome home;
    test::ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run, QStringLiteral("Classic 经典论坛"));
    SetUpAutoReply(run);
    const RestoreReplySites restore;
    ServeClassicAsAQuickReplyForumWhoseFollowUpFails(home);
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));

    // Answered by itself: the forum takes the reply, the page it leads to fails; the row is marked.
    const std::string topic = "/classic/thread-7-3.html";
    const int tab = test::OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(WaitFor([&] { return !QuickReplies(home).empty(); }, kJourneyWaitMs)) << "no reply reached the forum";
    ASSERT_TRUE(WaitFor([&] { return home.forum.Log("/classic/replied.html").size() > 0; }, kJourneyWaitMs))
        << "the page after the reply was not asked for";
    EXPECT_TRUE(WaitFor([&] { return AutoReplyFlag(home, topic) == 1; }, kJourneyWaitMs)) << "the row is not marked answered";

    // Opened again, then another topic in the same tab: only the other one is answered (the reply
    // thread sends in the order asked, so a second reply to the first would come before it).
    run.Frame().CloseTab(tab);
    ASSERT_GE(test::OpenTopic(run, topic), 0);
    run.TopicRowMenuItem("/classic/thread-7-4.html", "topic_openInSameTab");
    ASSERT_TRUE(WaitFor([&] { return QuickReplies(home).size() >= 2; }, kJourneyWaitMs)) << "the other topic was not answered";
    EXPECT_EQ(QuickReplies(home), (std::vector<std::string>{"3", "4"})) << "the first topic answered twice";
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
