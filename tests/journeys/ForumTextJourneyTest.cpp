// A forum's own text in the real program: list rows whose titles and authors the site escapes, as
// every real forum does, stored and shown as the site shows them and found by a search; a UTF-8
// topic holding characters the offline page's GBK lacks, read offline with every one of them.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "Base64.h"
#include "Charset.h"
#include "Database.h"
#include "HTMLTopicView.h"
#include "CustomTabView.h"
#include "MainFrame.h"
#include "PageRecords.h"
#include "PlainText.h"
#include "TopicPageInfo.h"

#include <QTabBar>
#include <QTextDocument>
#include <json/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

// One row of the Classic site's list page, its texts as the site writes them into the page.
struct EscapedRow
{
    std::string url;
    std::string title;  // HTML, escaped as the site escapes it
    std::string author; // HTML
    std::string shownTitle;
    std::string shownAuthor;
};

const EscapedRow kRows[] = {
    {"/classic/thread-7-1.html", "Q&amp;A: caf&eacute; &lt;b&gt;", "Dave O&#x27;Neil", "Q&A: café <b>", "Dave O'Neil"},
    {"/classic/thread-7-2.html", "&lt;b&gt;x&lt;/b&gt;", "<b>Ann</b> &amp; Bob", "<b>x</b>", "Ann & Bob"},
    // A GBK page naming characters GBK lacks by their references: they reach the store whole.
    {"/classic/thread-7-3.html", "价格 &yen;100 &amp; &euro;90 &#128512;&nbsp;&#x1F600;", "张三&#39;s",
     "价格 ¥100 & €90 😀 😀", "张三's"},
    // The euro sign as GBK writers write it (the byte 0x80), and references written without ";",
    // as old forum engines write them.
    {"/classic/thread-7-4.html", "欧元€计价 &amp 更多&nbsp;&copy", "李四&nbsp王五", "欧元€计价 & 更多 ©", "李四 王五"},
};

// The page's text as the site sends it: GBK, the euro sign as the byte 0x80.
void SetGbkBody(Json::Value& route, const std::string& text)
{
    route["encoding"] = "base64";
    route["body"] = Base64Encode(Utf8ToGbk(text));
}

// The Classic board 编程开发's first list page holding kRows, in GBK as the site sends it.
std::string EscapedListScript()
{
    std::string rows;
    int minute = 50;
    for (const EscapedRow& row : kRows)
        rows += "<tr class=\"topic\"><td class=\"t\"><a href=\"" + row.url + "\">" + row.title +
                "</a></td><td class=\"a\">" + row.author + "</td><td class=\"r\">3</td><td class=\"v\">40</td>"
                "<td class=\"d\">2026-12-16 9:" + std::to_string(minute--) + "</td></tr>\n";
    Json::Value route;
    route["path"] = "/classic/forum-7.html";
    route["content_type"] = "text/html; charset=gbk";
    SetGbkBody(route, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                      "<title>编程开发 - 经典论坛</title></head><body><table>\n" + rows + "</table></body></html>");
    Json::Value script;
    script["routes"].append(route);
    // The first topic's page titled as escaped as its row.
    Json::Value topic = route;
    topic["path"] = kRows[0].url;
    SetGbkBody(topic, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                      "<title>" + kRows[0].title + " - 编程开发</title></head><body><div class=\"postlist\">"
                      "<div class=\"post\"><div class=\"author\">" + kRows[0].author + "</div><div class=\"message\">"
                      "<p>帖子正文</p></div></div><!--end postlist--></body></html>");
    script["routes"].append(topic);
    return Json::writeString(Json::StreamWriterBuilder(), script);
}

// Title and Author of the stored row of a topic; empty when there is none.
std::pair<std::string, std::string> StoredTexts(const JourneyHome& home, const std::string& url)
{
    Database data;
    if (!data.Open(test::DataDb(home)))
        return {};
    Query q = data.ExecQuery("SELECT Title, Author FROM topic_cache WHERE Url = ?;", {url});
    if (!q.Ok() || q.Eof())
        return {};
    return {q.GetStringField(0), q.GetStringField(1)};
}

// The title and author cells of a topic's row in the list view, as the user reads them.
std::pair<std::string, std::string> ShownTexts(ProgramRun& run, const std::string& url)
{
    const QString script = QStringLiteral(
        "(function(){var r=Array.from(document.querySelectorAll('#topic_rows tr'))"
        ".find(function(tr){return tr.cells[1].getAttribute('remote')===%1;});"
        "return r ? [r.cells[1].innerText, r.cells[2].innerText] : [];})()")
                               .arg(QStringLiteral("'") + QString::fromStdString(url) + QStringLiteral("'"));
    const QVariantList cells = run.Js(run.Topics(), script).toList();
    if (cells.size() != 2)
        return {};
    return {cells[0].toString().toStdString(), cells[1].toString().toStdString()};
}

TEST(ForumTextJourney, EscapedListTextsAreStoredShownAndSearchedAsTheForumShowsThem)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(EscapedListScript()));
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));

    for (const EscapedRow& row : kRows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(StoredTexts(home, row.url), std::make_pair(row.shownTitle, row.shownAuthor));
        EXPECT_TRUE(WaitFor([&] { return ShownTexts(run, row.url) == std::make_pair(row.shownTitle, row.shownAuthor); },
                            kJourneyWaitMs))
            << ShownTexts(run, row.url).first << " / " << ShownTexts(run, row.url).second;
    }
    // A title that reads as markup is shown as its characters: the list holds no element it made.
    EXPECT_EQ(run.Js(run.Topics(), QStringLiteral("document.querySelectorAll('#topic_rows b').length")).toInt(), 0);

    // The author searched for as the user types the name: the search box opened, set to authors.
    run.Js(run.Topics(), QStringLiteral("document.getElementById('search').click()"));
    run.Js(run.Topics(), QStringLiteral("document.getElementById('search_field').click()"));
    run.Js(run.Topics(), QStringLiteral("document.querySelector('#field_menu .author').click()"));
    ASSERT_TRUE(WaitFor([&] {
        return run.Js(run.Topics(), QStringLiteral("document.getElementById('search').getAttribute('type')")).toString() ==
               QLatin1String("author");
    }, kJourneyWaitMs));
    run.Js(run.Topics(), QStringLiteral("(function(){var k=document.getElementById('kw');"
                                        "k.dispatchEvent(new MouseEvent('mousedown',{bubbles:true,button:0}));"
                                        "k.value=\"O'Neil\"; k.dispatchEvent(new Event('input'));})()"));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows() == std::vector<std::string>{kRows[0].url}; }, kJourneyWaitMs));

    // The topic opened from the found row: its tab is captioned with the text, the "&" no shortcut
    // mark and the "<b>" no markup of its tool tip.
    const int tab = test::OpenTopic(run, kRows[0].url);
    ASSERT_GE(tab, 0);
    const QString caption = QString::fromStdString(kRows[0].shownTitle) + QStringLiteral(" - 编程开发");
    ASSERT_TRUE(WaitFor([&] { return run.TabTitled(caption) == tab; }, kJourneyWaitMs));
    QTabBar* bar = run.Frame().BrowserTabs()->TabBar();
    EXPECT_TRUE(ShownCaption(bar->tabText(tab)).startsWith(QStringLiteral("Q&A:"))) << bar->tabText(tab).toStdString();
    QTextDocument tip;
    tip.setHtml(bar->tabToolTip(tab));
    EXPECT_EQ(tip.toPlainText(), caption);
}

// The demo's first start settled, the user logged in to Modern (a UTF-8 forum) and its board 公告
// shown, whose first topics are /modern/t?id=101 and on.
bool ShowModernBoard(ProgramRun& run)
{
    if (!test::WaitForDemoBoards(run))
        return false;
    test::LogIn(run);
    return run.ShowBoard(test::FirstBoard(run, 2));
}

// Characters of a UTF-8 forum that GBK, the offline pages' charset, cannot hold.
const char* const kBeyondGbk[] = {"naïve", "Ñandú", "😀", "•", "½", "a\u00a0b"};

TEST(ForumTextJourney, AUtf8TopicReadOfflineKeepsTheCharactersGbkLacks)
{
    JourneyHome home;
    const std::string topic = "/modern/t?id=101"; // the first topic of Modern's board 公告
    std::string text;
    for (const char* word : kBeyondGbk)
        text += std::string(" [") + word + "]";
    Json::Value route;
    route["path"] = "/modern/t";
    route["query"] = "id=101";
    route["body"] = "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                    "<title>naïve 😀 · 公告 · 现代社区</title></head><body><main><article class=\"post\"><h4 class=\"who\">"
                    "Ñandú</h4><div class=\"text\"><p>正文" + text + "</p></div></article></main></body></html>";
    Json::Value script;
    script["routes"].append(route);
    ASSERT_TRUE(home.forum.ScriptJson(script));

    ProgramRun run(home);
    ASSERT_TRUE(ShowModernBoard(run));
    const int tab = test::OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("正文")); }, kJourneyWaitMs));
    const QString shown = run.TabText(tab);
    for (const char* word : kBeyondGbk)
        EXPECT_TRUE(shown.contains(QString::fromUtf8(word))) << word << " not in: " << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1Char('?'))) << shown.toStdString();
    EXPECT_TRUE(WaitFor([&] { return run.TabTitled(QStringLiteral("naïve 😀 · 公告 · 现代社区")) == tab; }, kJourneyWaitMs));

    // The offline copy is still a GBK page, as its template declares, the characters it lacks kept
    // as references.
    const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    std::ifstream in(record->strLocalName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_NE(bytes.str().find("charset=gbk"), std::string::npos);
    EXPECT_NE(bytes.str().find("&#128512;"), std::string::npos);
}

// Topic pages of a UTF-8 forum that say their charset only as some real sites do: one in the
// answer's Content-Type header alone, one in a meta whose attributes are in single quotes.
TEST(ForumTextJourney, TopicPagesWhoseCharsetIsInTheHeaderOrASingleQuotedMetaAreReadOffline)
{
    JourneyHome home;
    const struct Page
    {
        const char* query;
        const char* contentType;
        const char* head;
        const char* text;
    } pages[] = {
        {"id=101", "text/html; charset=utf-8", "", "只在回答头里说明的编码"},
        {"id=102", "text/html", "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>", "单引号里的编码声明"},
    };
    Json::Value script;
    for (const Page& page : pages) {
        Json::Value route;
        route["path"] = "/modern/t";
        route["query"] = page.query;
        route["content_type"] = page.contentType;
        route["body"] = std::string("<!DOCTYPE html><html><head>") + page.head + "<title>" + page.text +
                        " · 公告 · 现代社区</title></head><body><main><article class=\"post\"><h4 class=\"who\">陈静"
                        "</h4><div class=\"text\"><p>正文：" + page.text + " naïve</p></div></article></main></body></html>";
        script["routes"].append(route);
    }
    ASSERT_TRUE(home.forum.ScriptJson(script));

    ProgramRun run(home);
    ASSERT_TRUE(ShowModernBoard(run));
    for (const Page& page : pages) {
        SCOPED_TRACE(page.query);
        const int tab = test::OpenTopic(run, std::string("/modern/t?") + page.query);
        ASSERT_GE(tab, 0);
        const QString text = QStringLiteral("正文：") + QString::fromUtf8(page.text) + QStringLiteral(" naïve");
        EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(text); }, kJourneyWaitMs))
            << run.TabText(tab).toStdString();
        const QString title = QString::fromUtf8(page.text) + QStringLiteral(" · 公告 · 现代社区");
        EXPECT_TRUE(WaitFor([&] { return run.TabTitled(title) == tab; }, kJourneyWaitMs));
    }
}

} // namespace
} // namespace palaver
