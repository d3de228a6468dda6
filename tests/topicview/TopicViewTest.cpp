// The topic list view on its real view file: showing boards, the views, searches, paging, the row
// click and the row menu.

#include "TopicViewHarness.h"

#include "MessageBoxes.h"
#include "Messages.h"
#include "TopicPageInfo.h"

#include <QClipboard>
#include <QTest>
#include <QWebEngineView>
#include <QGuiApplication>

namespace palaver {
namespace {

using test::TopicSpec;
using test::TopicViewHarness;
using test::WaitFor;

// The vector comes in by value, so sorting leaves the caller's list as it was. Tests use this
// where only the set of topics matters; where the order is part of the rule they compare
// ModelUrls() or PageUrls() unsorted.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Comparing the whole id list, not just looking for one id, makes a test fail on a surplus message
// as well as on a missing one. No messages give an empty list.
std::vector<uint32_t> IdsOf(const std::vector<Message>& messages)
{
    std::vector<uint32_t> ids;
    for (const Message& m : messages)
        ids.push_back(m.id);
    return ids;
}

TEST(TopicView, ShowingABoardListsItsActiveTopicsWithTheirTypesAndCells)
{
    TopicViewHarness h;
    // The times fall by one second per row, so newest first is the order written here. Two of
    // board 1's seven topics must stay out of the first list: the one with care 3 and the one with
    // read 1. The eighth topic belongs to board 2.
    ASSERT_TRUE(h.data.Insert({
        {.url = "/t/new.html",
         .when = "2010-03-05 12:00:09",
         .title = "plain new",
         .author = "ann",
         .replies = "3",
         .clicks = "44"},
        {.url = "/t/reply.html",
         .read = 2,
         .when = "2010-03-05 12:00:08",
         .localName = "/c/B/G/r.html",
         .localTime = "2010-03-01",
         .bookMark = "/t/reply-2.html",
         .postData = "pID=2"},
        {.url = "/t/fav.html", .read = 2, .care = 1, .when = "2010-03-05 12:00:07"},
        {.url = "/t/fol.html", .care = 2, .when = "2010-03-05 12:00:06"},
        {.url = "/t/ign.html", .care = 3, .when = "2010-03-05 12:00:05"},
        {.url = "/t/read.html", .read = 1, .when = "2010-03-05 12:00:04"},
        {.url = "/t/x.html",
         .when = "2010-03-05 12:00:03",
         .title = "<img src=x onerror=\"window.hacked=1\">&amp;",
         .author = "<b>bob</b>",
         .replies = "999999",
         .clicks = "999999"},
        {.url = "/t/other.html", .board = 2},
    }));
    ASSERT_TRUE(h.Show(1));

    const std::vector<std::string> expected = {"/t/new.html", "/t/reply.html", "/t/fav.html", "/t/fol.html",
                                               "/t/x.html"};
    EXPECT_EQ(h.ModelUrls(), expected) << "the active topics, newest first";
    EXPECT_EQ(h.PageUrls(), expected);
    // The care mark decides the type before the read state does: /t/fav.html has read 2, which
    // alone would give new_reply as it does for /t/reply.html, but care 1 makes it a favorite.
    const std::pair<const char*, const char*> types[] = {{"/t/new.html", "new_topic"},
                                                         {"/t/reply.html", "new_reply"},
                                                         {"/t/fav.html", "favorite"},
                                                         {"/t/fol.html", "attension"}};
    for (const auto& [url, type] : types)
        EXPECT_EQ(h.RowAttr(url, "type"), type) << url;
    EXPECT_EQ(h.RowAttr("/t/reply.html", "read_flag"), "reply");
    EXPECT_EQ(h.RowAttr("/t/new.html", "read_flag"), "new");
    EXPECT_EQ(h.RowAttr("/t/new.html", "class"), "body");

    EXPECT_EQ(test::Str(h.JsJson(QStringLiteral("Array.from(document.querySelector('#topic_list "
                                                "tr.header').cells).map(c=>c.textContent).join(',')"))),
              "状态,主题,作者,回复,人气,最后更新");
    // The string starts with a bar because the status cell of the first row has no text.
    EXPECT_EQ(test::Str(h.JsJson(QStringLiteral("Array.from(document.querySelectorAll('#topic_list "
                                                "tr.body')[0].cells).map(c=>c.textContent).join('|')"))),
              "|plain new|ann|3|44|2010-03-05 12:00:09");
    // Only the reply row was given a local file, a local time, a bookmark and post data, so these
    // values can have come from no other topic.
    const std::pair<const char*, const char*> cell1[] = {{"1:host", "http://127.0.0.1:8080"},
                                                         {"1:title", "topic"},
                                                         {"1:remote", "/t/reply.html"},
                                                         {"1:local", "/c/B/G/r.html"},
                                                         {"1:book_mark", "/t/reply-2.html"},
                                                         {"1:post_data", "pID=2"},
                                                         {"5:remote_time", "2010-03-05 12:00:08"},
                                                         {"5:local_time", "2010-03-01"}};
    for (const auto& [what, value] : cell1)
        EXPECT_EQ(h.RowAttr("/t/reply.html", what), value) << what;

    // Forum text stays text: no element is made from it and the counts the site lacked show empty.
    EXPECT_EQ(test::Str(h.JsJson(QStringLiteral("Array.from(document.querySelectorAll('#topic_list "
                                                "tr.body')[4].cells).map(c=>c.textContent).join('|')"))),
              "|<img src=x onerror=\"window.hacked=1\">&amp;|<b>bob</b>|||2010-03-05 12:00:03");
    // The script in the title would run only if an img element were made from it, so the elements
    // are counted as well as the flag it would set.
    EXPECT_EQ(
        h.Js(QStringLiteral("document.querySelectorAll('#topic_list img, #topic_list b').length")).toInt(),
        0);
    EXPECT_FALSE(h.Js(QStringLiteral("!!window.hacked")).toBool());

    // The board's view: all topics chosen, the search box prompting, the mask left up for the read.
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('topic_view').value")), "all_topic");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('toolbar').style.display")), "");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('layer_mask').style.display")), "block");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('kw').value")), "按主题搜索");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('kw').getAttribute('status')")), "no");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('page_num').value")), "1");
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('total_num').textContent")), "1");
    EXPECT_FALSE(h.view->SearchMode());

    // A reload goes through the board's loader: every topic, and the mask comes down.
    h.view->ReloadCurrentList();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls().size(), 7u);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('layer_mask').style.display")), "none");

    // A board from the directory brings its cache name and pre-read mark.
    ASSERT_TRUE(h.view->ShowBoard(2));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls(), std::vector<std::string>{"/t/other.html"});
    EXPECT_EQ(g_strCurrentBoardName, "Board Two");
    EXPECT_EQ(h.view->BoardId(), 2);
    // A refused board must leave the view where it was, so the id is checked again after the
    // failed call.
    EXPECT_FALSE(h.view->ShowBoard(42)) << "a board the directory does not know";
    EXPECT_EQ(h.view->BoardId(), 2);
}

TEST(TopicView, EachViewListsItsTopics)
{
    TopicViewHarness h;
    std::vector<TopicSpec> topics;
    int minute = 59;
    // Every pairing of three read states and four care marks gets one topic, named after both:
    // /r2c1 has read 2 and care 1. The minutes run from 59 down to 48, so no two of the twelve
    // share a time.
    for (int read = 0; read < 3; ++read)
        for (int care = 0; care < 4; ++care) {
            char when[32];
            std::snprintf(when, sizeof when, "2010-03-05 12:%02d:00", minute--);
            topics.push_back({.url = "/r" + std::to_string(read) + "c" + std::to_string(care),
                              .read = read,
                              .care = care,
                              .when = when});
        }
    topics.push_back({.url = "/b3fav", .board = 3, .care = 1});
    topics.push_back({.url = "/b3fol", .board = 3, .care = 2});
    // Board 4 is left out of the summary boards set below, so its favourite must not turn up in
    // the favourites summary, while board 3's does.
    topics.push_back({.url = "/b4fav", .board = 4, .care = 1});
    ASSERT_TRUE(h.data.Insert(topics));
    ASSERT_TRUE(h.Show(1));
    h.view->SetSummaryBoards({1, 3});

    struct Case
    {
        const char* name;
        std::vector<std::string> urls; // sorted
        bool toolbar;
    };
    // The views by read state take no notice of the care mark, so new_topic includes the ignored
    // /r0c3. The views by care mark take no notice of the read state, so ignore lists /r0c3, /r1c3
    // and /r2c3. The two summaries hide the toolbar, and an unknown name gives an empty list with
    // the toolbar shown.
    const Case cases[] = {
        {"new_topic", {"/r0c0", "/r0c1", "/r0c2", "/r0c3"}, true},
        {"readed_topic", {"/r1c0", "/r1c1", "/r1c2", "/r1c3"}, true},
        {"new_reply", {"/r2c0", "/r2c1", "/r2c2", "/r2c3"}, true},
        {"favorite", {"/r0c1", "/r1c1", "/r2c1"}, true},
        {"attension", {"/r0c2", "/r1c2", "/r2c2"}, true},
        {"ignore", {"/r0c3", "/r1c3", "/r2c3"}, true},
        {"all_topic",
         {"/r0c0", "/r0c1", "/r0c2", "/r0c3", "/r1c0", "/r1c1", "/r1c2", "/r1c3", "/r2c0", "/r2c1", "/r2c2",
          "/r2c3"},
         true},
        {"收藏帖汇总", {"/b3fav", "/r0c1", "/r1c1", "/r2c1"}, false},
        {"关注帖汇总", {"/b3fol", "/r0c2", "/r1c2", "/r2c2"}, false},
        {"no such view", {}, true},
    };
    for (const Case& c : cases) {
        // Set to a non-zero board again in each round, so the 0 expected after a pick can only
        // come from that pick.
        g_nDownloadingBoardId = 7;
        const bool bSelect = TopicViewKindFromName(c.name) <= TopicViewKind::Ignored;
        if (bSelect) {
            // The user picks it in the page's select.
            h.Js(QStringLiteral("(function(){var s=document.getElementById('topic_view'); s.value='%1';"
                                "s.dispatchEvent(new Event('change'));})()")
                     .arg(QString::fromUtf8(c.name)));
            h.Drain();
            EXPECT_EQ(g_nDownloadingBoardId, 0) << c.name << ": picking a view stops the pre-downloads' hold";
        } else {
            // Kinds that compare greater than Ignored do not go through the page's select; they
            // are applied by name straight on the view.
            h.view->ApplyView(std::string(c.name));
        }
        ASSERT_TRUE(h.Settle()) << c.name;
        EXPECT_EQ(Sorted(h.ModelUrls()), c.urls) << c.name;
        EXPECT_EQ(Sorted(h.PageUrls()), c.urls) << c.name;
        EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('toolbar').style.display")),
                  c.toolbar ? "" : "none")
            << c.name;
        EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('layer_mask').style.display")), "none")
            << c.name;
    }

    // A summary keeps the board's loader: picking a board view afterwards works on board 1 again.
    h.view->ApplyView(TopicViewKind::FavoriteSummary);
    ASSERT_TRUE(h.Settle());
    h.view->ReloadCurrentList();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(Sorted(h.ModelUrls()), (std::vector<std::string>{"/b3fav", "/r0c1", "/r1c1", "/r2c1"}))
        << "a summary reloads as itself";
    h.view->ApplyView(TopicViewKind::Favorite);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(Sorted(h.ModelUrls()), (std::vector<std::string>{"/r0c1", "/r1c1", "/r2c1"}));

    // "refresh" asks the main window to read the board now; the rows stay under the mask.
    h.Take();
    g_nDownloadingBoardId = 7;
    h.ClickId(QStringLiteral("refresh"));
    const std::vector<Message> sent = h.Take();
    // Exactly one message is allowed, and its wParam is the id of the board shown. The view does
    // not read the list itself here: the three favourites stay and the mask stays up.
    ASSERT_EQ(IdsOf(sent), std::vector<uint32_t>{WM_BOARD_READ_NOW});
    EXPECT_EQ(sent[0].wParam, 1);
    EXPECT_EQ(g_nDownloadingBoardId, 0);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls().size(), 3u);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('layer_mask').style.display")), "block");

    // The "all_topic" button chooses that view in the select too.
    h.ClickId(QStringLiteral("all_topic"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls().size(), 12u);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('topic_view').value")), "all_topic");
}

TEST(TopicView, SearchesFindTopicsOfTheCurrentViewByTitleOrAuthor)
{
    TopicViewHarness h;
    // The titles put the same two words in different orders and distances: together in /s1,
    // reversed in /s2, and with other text between them in /s3. /s5 has both words in order but
    // lies on board 2, so no search here may find it.
    std::vector<TopicSpec> topics = {
        {.url = "/s1",
         .care = 1,
         .when = "2010-03-05 12:00:09",
         .title = "Red river stone",
         .author = "Alice Smith"},
        {.url = "/s2", .when = "2010-03-05 12:00:08", .title = "stone by the river", .author = "bob"},
        {.url = "/s3",
         .read = 1,
         .when = "2010-03-05 12:00:07",
         .title = "the river, a stone",
         .author = "alice"},
        {.url = "/s4", .when = "2010-03-05 12:00:06", .title = "100% cotton", .author = "carol_x"},
        {.url = "/s5", .board = 2, .title = "river stone elsewhere"},
    };
    ASSERT_TRUE(h.data.Insert(topics));
    ASSERT_TRUE(h.Show(1));
    // The list shown first leaves out read topics, so /s3, which has read 1, is listed only once
    // all topics are picked.
    h.ClickId(QStringLiteral("all_topic"));
    ASSERT_TRUE(h.Settle());

    // The text goes into the script as a JSON string, so quotes or backslashes in it cannot end
    // the literal early. Qt writes JSON documents from arrays or objects, so the text is wrapped
    // in an array and the brackets cut off: ["100%"] becomes "100%". Setting the value fires no
    // input event, so one is dispatched.
    auto type = [&](const QString& text) {
        h.Js(QStringLiteral("(function(){var k=document.getElementById('kw'); k.value=%1;"
                            "k.dispatchEvent(new Event('input'));})()")
                 .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                          .mid(1)
                          .chopped(1)));
        h.Drain();
    };
    auto chooseField = [&](const char* cls) {
        h.Js(QStringLiteral("document.querySelector('#field_menu li.%1').click()")
                 .arg(QString::fromLatin1(cls)));
        h.Drain();
    };

    struct Case
    {
        const char* field;
        QString text;
        std::vector<std::string> urls; // sorted
    };
    // Words must occur in the order typed, with any text allowed between them: "river stone" finds
    // /s1 and /s3 but not "stone by the river". Case and repeated spaces do not matter, and a text
    // that is empty or only spaces finds all four topics of the view.
    const Case cases[] = {
        {"title", QStringLiteral("river stone"), {"/s1", "/s3"}},
        {"title", QStringLiteral("  RIVER   stone "), {"/s1", "/s3"}},
        {"title", QStringLiteral("\u3000river\u3000stone\u3000"), {"/s1", "/s3"}}, // full-width spaces
        {"title", QStringLiteral("\u3000 \u3000"), {"/s1", "/s2", "/s3", "/s4"}},
        {"title", QStringLiteral("stone river"), {"/s2"}},
        {"title", QStringLiteral("100%"), {"/s4"}},
        {"title", QStringLiteral("nothing like it"), {}},
        {"title", QStringLiteral(""), {"/s1", "/s2", "/s3", "/s4"}},
        {"author", QStringLiteral("alice"), {"/s1", "/s3"}},
        {"author", QStringLiteral("_x"), {"/s4"}},
    };
    for (const Case& c : cases) {
        // Choosing the field also puts that field's prompt in place of the text typed in the round
        // before, which is why the box can be compared with the prompt before anything new is
        // typed.
        chooseField(c.field);
        EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('search').getAttribute('type')")), c.field);
        EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('kw').value")),
                  std::string(std::string(c.field) == "title" ? "按主题搜索" : "按作者搜索"));
        // The count is taken after the field is chosen and just before typing, so the difference
        // of one belongs to this search alone. An empty text counts as a search too.
        const int before = ReportInterface().ModuleCount(20);
        type(c.text);
        ASSERT_TRUE(h.Settle());
        EXPECT_TRUE(h.view->SearchMode());
        EXPECT_EQ(Sorted(h.ModelUrls()), c.urls) << c.field << " '" << c.text.toStdString() << "'";
        EXPECT_EQ(ReportInterface().ModuleCount(20), before + 1);
    }

    // A search searches the view picked last: the favourites only.
    h.view->ApplyView(TopicViewKind::Favorite);
    ASSERT_TRUE(h.Settle());
    EXPECT_FALSE(h.view->SearchMode());
    chooseField("title");
    type(QStringLiteral("river"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls(), std::vector<std::string>{"/s1"});

    // Enter in the box asks for the search again (the main window answers with RepeatSearch); a
    // prompt in the box is not searched for.
    int enters = 0;
    QObject::connect(h.view.get(), &CHTMLTopicView::enterPressed, [&] { ++enters; });
    // The event must bubble, so that it also reaches a listener placed on an ancestor of the box.
    h.Js(QStringLiteral("document.getElementById('kw').dispatchEvent(new "
                        "KeyboardEvent('keydown',{key:'Enter',bubbles:true}))"));
    h.Drain();
    EXPECT_EQ(enters, 1);
    // Applying the view leaves the prompt in the box. No title contains the prompt's words, so a
    // search for them would find 0 topics; the 4 expected are the whole view.
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());
    h.view->RepeatSearch();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls().size(), 4u) << "the prompt text is not searched for";
}

// The search box reached with the keyboard: Tab from the search button, then typed keys (with the
// caret moved to the end first, or not), search for what was typed, never for the prompt; a
// full-width space typed in front finds what an ASCII space finds.
TEST(TopicView, TheSearchBoxReachedByTabSearchesOnlyWhatIsTyped)
{
    TopicViewHarness h;
    // "river" is in /k2 and /k3 but not in /k1, and 经验 is in /k1 alone, so each typed word has a
    // result of its own and none of them is the whole list.
    ASSERT_TRUE(h.data.Insert({
        {.url = "/k1", .when = "2010-03-05 12:00:09", .title = "读书经验谈"},
        {.url = "/k2", .when = "2010-03-05 12:00:08", .title = "river stone"},
        {.url = "/k3", .when = "2010-03-05 12:00:07", .title = "stone river"},
    }));
    ASSERT_TRUE(h.Show(1));
    // An element in a hidden area cannot take the focus, so the area has to be open before Tab can
    // reach the box.
    h.ClickId(QStringLiteral("search")); // the search area opens
    h.view->activateWindow();
    auto* web = h.view->findChild<QWebEngineView*>();
    ASSERT_TRUE(web);
    // A QWebEngineView hands keyboard input to its focus proxy, so key events have to go to that
    // widget; sent to the view itself they would not reach the page.
    QWidget* surface = web->focusProxy();
    ASSERT_TRUE(surface);

    // Keys as the keyboard gives them: text typed a character at a time.
    auto press = [&](Qt::Key key, const QString& text = {}) {
        QTest::sendKeyEvent(QTest::Press, surface, key, text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, surface, key, text, Qt::NoModifier);
    };
    // ASCII letters get their real key code, which in Qt is the code of the upper-case letter: r
    // becomes Qt::Key_R. Other characters, such as the full-width space or 经, have no such code
    // and are sent as Key_unknown with the character as the event's text.
    auto typeText = [&](const QString& text) {
        for (const QChar c : text)
            press(c.isLetter() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown, QString(c));
    };

    struct Case
    {
        const char* name;
        bool caretToEnd;
        QString typed;
        std::vector<std::string> urls; // sorted
    };
    const Case cases[] = {
        {"typed after Tab", false, QStringLiteral("river"), {"/k2", "/k3"}},
        {"caret moved to the end", true, QStringLiteral("river"), {"/k2", "/k3"}},
        {"full-width space first", true, QStringLiteral("\u3000经验"), {"/k1"}},
        {"ASCII space first", true, QStringLiteral(" 经验"), {"/k1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box keeps its text while it has the focus, so the focus moves to the list first.
        // Without this the prompt left by the previous round's ApplyView could not be relied on,
        // and the ASSERT below would stop the test.
        h.Js(QStringLiteral("document.getElementById('topic_list').focus()"));
        h.view->ApplyView(TopicViewKind::AllTopic); // the box, without the focus, shows its prompt again
        ASSERT_TRUE(h.Settle());
        ASSERT_EQ(h.JsStr(QStringLiteral("document.getElementById('kw').value")), "按主题搜索")
            << h.JsStr(QStringLiteral("document.activeElement.id + ' ' + document.getElementById('kw').getAttribute('status')"));
        surface->setFocus();
        // Tab moves on from the element that has the focus, so the search button must have it for
        // the next stop to be the box.
        h.Js(QStringLiteral("document.getElementById('search').focus()"));
        ASSERT_TRUE(WaitFor([&] { return surface->hasFocus(); }));
        press(Qt::Key_Tab);
        // The page runs in another process and handles the key some time later. Typing before the
        // box is the active element would send the first characters elsewhere.
        ASSERT_TRUE(WaitFor([&] { return h.JsStr(QStringLiteral("document.activeElement.id")) == "kw"; }));
        if (c.caretToEnd)
            press(Qt::Key_End);
        typeText(c.typed);
        // The box has to hold the typed text and nothing else. If the prompt were still there,
        // before or after the caret, the value would never equal c.typed and the wait would fail.
        ASSERT_TRUE(WaitFor([&] {
            return h.JsStr(QStringLiteral("document.getElementById('kw').value")) == c.typed.toStdString();
        })) << h.JsStr(QStringLiteral("document.getElementById('kw').value"));
        h.Drain();
        ASSERT_TRUE(h.Settle());
        EXPECT_TRUE(h.view->SearchMode());
        EXPECT_EQ(Sorted(h.ModelUrls()), c.urls);
    }
}

TEST(TopicView, PagingStopsAtItsEdges)
{
    TopicViewHarness h;
    // 37 topics at 36 a page is the smallest case with a second page: 36 rows on the first and 1
    // on the second.
    h.data.settings.SetTopicNumText("36");
    ASSERT_TRUE(h.data.InsertMany(1, 37, "p"));

    // No topics: no page, and the paging buttons do nothing.
    ASSERT_TRUE(h.Show(5));
    EXPECT_EQ(h.view->TotalPages(), 0);
    EXPECT_EQ(h.view->CurrentPage(), 0);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('page_num').value")), "0");
    // The patch number moves when the view sends rows to the page, so an unchanged number after
    // the four clicks shows that none of them caused a load.
    const qint64 quiet = h.view->LastPatchNumber();
    for (const char* id : {"first_page", "next_page", "pre_page", "end_page"})
        h.ClickId(QString::fromLatin1(id));
    EXPECT_EQ(h.view->LastPatchNumber(), quiet) << "nothing reloads";
    EXPECT_FALSE(h.view->IsListLoading());

    // 37 topics at 36 a page: two pages, the second with the oldest topic alone.
    ASSERT_TRUE(h.Show(1));
    EXPECT_EQ(h.view->TotalPages(), 2);
    EXPECT_EQ(h.ModelUrls().size(), 36u);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('total_num').textContent")), "2");
    h.ClickId(QStringLiteral("next_page"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->CurrentPage(), 2);
    // InsertMany numbers its topics from 0 with the newest first, so the oldest of the 37 is p36
    // and page 1 begins with p0.
    EXPECT_EQ(h.PageUrls(), std::vector<std::string>{"/t/p36.html"});
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('page_num').value")), "2");

    // The page already shown, and pages beyond the ends, change nothing.
    const qint64 shown = h.view->LastPatchNumber();
    h.ClickId(QStringLiteral("end_page"));
    h.ClickId(QStringLiteral("next_page"));
    EXPECT_EQ(h.view->LastPatchNumber(), shown);
    EXPECT_FALSE(h.view->IsListLoading());

    // A typed page number: its leading digits; one out of range goes back to the page shown.
    auto typePage = [&](const char* text) {
        h.Js(QStringLiteral("(function(){var p=document.getElementById('page_num'); p.value='%1';"
                            "p.dispatchEvent(new Event('change'));})()")
                 .arg(QString::fromLatin1(text)));
        h.Drain();
        return h.Settle();
    };
    ASSERT_TRUE(typePage("1st"));
    EXPECT_EQ(h.view->CurrentPage(), 1);
    EXPECT_EQ(h.ModelUrls().size(), 36u);
    EXPECT_EQ(h.ModelUrls().front(), "/t/p0.html");
    // There are only 2 pages, so 9 is turned down and the field shows 1 again. "x" has no leading
    // digits and leaves the page alone as well.
    ASSERT_TRUE(typePage("9"));
    EXPECT_EQ(h.view->CurrentPage(), 1);
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('page_num').value")), "1");
    ASSERT_TRUE(typePage("x"));
    EXPECT_EQ(h.view->CurrentPage(), 1);

    // A smaller page size: the pages are counted again from page 1.
    h.data.settings.SetTopicNumText("10");
    h.view->RebuildPages();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->TotalPages(), 4);
    EXPECT_EQ(h.view->CurrentPage(), 1);
    EXPECT_EQ(h.PageUrls().size(), 10u);
    h.ClickId(QStringLiteral("end_page"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.PageUrls().size(), 7u);

    // Reloading the length only, with the board's list of all topics shown at its last page: page 1
    // of the new count, the rows as they were.
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());
    h.ClickId(QStringLiteral("end_page"));
    ASSERT_TRUE(h.Settle());
    // Five more topics make 42, so the count goes from 4 pages to 5. The rows on show already
    // belong to the list of all topics, so they are not read again, even though the page number
    // returns to 1.
    ASSERT_TRUE(h.data.InsertMany(1, 5, "q"));
    const std::vector<std::string> rows = h.ModelUrls();
    h.view->ReloadWithPaging();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->TotalPages(), 5);
    EXPECT_EQ(h.view->CurrentPage(), 1);
    EXPECT_EQ(h.ModelUrls(), rows);
}

// The pages always partition one list: the board's first list (its active topics) is paged as itself
// until the list is read again, and a reload of the length alone brings the rows of the list it
// counted.
TEST(TopicView, EveryRowIsOnExactlyOnePageOfTheListCounted)
{
    TopicViewHarness h;
    h.data.settings.SetTopicNumText("10");
    ASSERT_TRUE(h.data.InsertMany(1, 25, "p"));
    // At least one read topic falls on each page of the full list: p1 and p3 on the first, p12 on
    // the second, p20 on the third. 21 active topics and 25 in all both make 3 pages, so the page
    // count cannot tell the two lists apart and the rows have to be compared.
    ASSERT_TRUE(h.data.db.ExecDML("UPDATE topic_cache SET ReadFlag = 1 WHERE Url IN "
                                  "('/t/p1.html', '/t/p3.html', '/t/p12.html', '/t/p20.html');"));
    std::vector<std::string> all;
    for (int i = 0; i < 25; ++i)
        all.push_back("/t/p" + std::to_string(i) + ".html");
    std::vector<std::string> active;
    for (const std::string& url : all)
        if (url != "/t/p1.html" && url != "/t/p3.html" && url != "/t/p12.html" && url != "/t/p20.html")
            active.push_back(url);
    // Every page from page 1 on, by the next-page button.
    auto walk = [&] {
        std::vector<std::string> rows = h.PageUrls();
        for (int n = 2; n <= h.view->TotalPages(); ++n) {
            h.ClickId(QStringLiteral("next_page"));
            // ASSERT macros return without a value, which a lambda returning a vector does not
            // allow, so EXPECT is used here.
            EXPECT_TRUE(h.Settle());
            EXPECT_EQ(h.view->CurrentPage(), n);
            const std::vector<std::string> page = h.PageUrls();
            rows.insert(rows.end(), page.begin(), page.end());
        }
        return rows;
    };

    ASSERT_TRUE(h.Show(1));
    EXPECT_EQ(h.view->TotalPages(), 3);
    EXPECT_EQ(walk(), active) << "the active topics, each once";

    // The length reloaded (a later list page of the board read): the count is of all topics, and so
    // are the rows of page 1 and of the pages after it.
    h.view->ReloadWithPaging();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->TotalPages(), 3);
    EXPECT_EQ(h.view->CurrentPage(), 1);
    EXPECT_EQ(walk(), all);
}

TEST(TopicView, PagingASearchGoesThroughTheFoundTopics)
{
    TopicViewHarness h;
    h.data.settings.SetTopicNumText("36");
    ASSERT_TRUE(h.data.InsertMany(1, 37, "f"));
    ASSERT_TRUE(h.data.InsertMany(1, 20, "other-"));
    // Only the 37 topics whose path starts with /t/f get a title containing "found", so the search
    // has a result set of known size among the board's 57 topics.
    ASSERT_TRUE(h.data.db.ExecDML("UPDATE topic_cache SET Title = 'found ' || Url WHERE Url LIKE '/t/f%';"));
    ASSERT_TRUE(h.Show(1));
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->TotalPages(), 2);

    h.ClickId(QStringLiteral("search")); // opens the box
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('search_area').getAttribute('style')")),
              "display:block");
    // Pressing the mouse in the box changes its status from "no", the prompt, to "yes", so what is
    // put in afterwards counts as typed text.
    h.Js(QStringLiteral("(function(){var k=document.getElementById('kw');"
                        "k.dispatchEvent(new MouseEvent('mousedown',{bubbles:true,button:0}));})()"));
    h.Drain();
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('kw').getAttribute('status')")), "yes");
    h.Js(QStringLiteral("(function(){var k=document.getElementById('kw'); k.value='found';"
                        "k.dispatchEvent(new Event('input'));})()"));
    h.Drain();
    ASSERT_TRUE(h.Settle());
    // 57 topics and 37 found both make 2 pages at 36 a page, so this number alone does not show
    // which list is paged. The rows on page 2 do: 1 for the search, 21 for the board.
    EXPECT_EQ(h.view->TotalPages(), 2);
    std::vector<std::string> seen = h.ModelUrls();
    h.ClickId(QStringLiteral("next_page"));
    ASSERT_TRUE(h.Settle());
    ASSERT_EQ(h.ModelUrls().size(), 1u) << "page 2 of the 37 found, not of the board's 57 topics";
    seen.push_back(h.ModelUrls()[0]);
    for (const std::string& url : seen)
        EXPECT_EQ(url.rfind("/t/f", 0), 0u) << url;
    // std::unique only drops equal neighbours, so the list is sorted first. It returns the end
    // when nothing was dropped, which means no topic was on both pages.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_TRUE(h.view->SearchMode());

    h.ClickId(QStringLiteral("search")); // closes the box again
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('search_area').getAttribute('style')")),
              "display:none");
}

TEST(TopicView, OnlyAPlainMainButtonClickOpensARow)
{
    TopicViewHarness h;
    ASSERT_TRUE(h.data.Insert({{.url = "/t/a.html", .when = "2010-03-05 12:00:09"},
                               {.url = "/t/b.html", .when = "2010-03-05 12:00:08"},
                               {.url = "/t/c.html", .when = "2010-03-05 12:00:07"}}));
    ASSERT_TRUE(h.Show(1));
    h.Take();

    // The arguments after the address are the button, then the control and the shift key. As in
    // DOM mouse events, button 0 is the main one and 2 the secondary one.
    h.PressRow("/t/b.html", 0, true);
    EXPECT_TRUE(h.Take().empty()) << "a control click only checks";
    EXPECT_EQ(h.view->KeyboardState(), 1);
    h.PressRow("/t/c.html", 0, false, true);
    EXPECT_TRUE(h.Take().empty()) << "a shift click only checks";
    // The shift click keeps the row checked by the control click, so both are checked in the
    // view's own rows, and the page must mark the same number.
    EXPECT_EQ(h.view->Rows().CheckedUrls(), (std::vector<std::string>{"/t/b.html", "/t/c.html"}));
    EXPECT_EQ(h.Js(QStringLiteral("document.querySelectorAll('#topic_list tr[checked]').length")).toInt(), 2);
    h.PressRow("/t/a.html", 2);
    EXPECT_TRUE(h.Take().empty()) << "the secondary button opens the menu, not the topic";
    EXPECT_EQ(h.view->MouseButtons(), 2);

    h.PressRow("/t/a.html");
    std::vector<Message> sent = h.Take();
    ASSERT_EQ(IdsOf(sent), std::vector<uint32_t>{WM_TOPIC_OPEN_DOWNLOAD});
    // The message carries the view's content process in lParam and the topic itself as payload, so
    // both are checked.
    EXPECT_EQ(sent[0].lParam, reinterpret_cast<intptr_t>(h.view->ContentProcess()));
    const TopicPageInfo* record = sent[0].Payload<TopicPageInfo>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->strUrl, "/t/a.html");
    // A plain click replaces the earlier checks: b and c were checked before, and only a is left.
    EXPECT_EQ(h.view->Rows().CheckedUrls(), std::vector<std::string>{"/t/a.html"});
    ASSERT_TRUE(h.Settle());
    // Opening the topic also marks it read, and the row on the page has to follow once the view
    // has settled.
    EXPECT_EQ(h.RowAttr("/t/a.html", "type"), "readed_topic");
}

// The list read again clears its rows here at once but on the page a moment later: a row clicked
// on the page meanwhile opens once the list is back, when its topic is still listed.
TEST(TopicView, ARowClickedWhileItsListIsReadAgainOpensWhenTheListIsBack)
{
    TopicViewHarness h;
    ASSERT_TRUE(h.data.Insert({{.url = "/t/a.html", .when = "2010-03-05 12:00:09"},
                               {.url = "/t/b.html", .when = "2010-03-05 12:00:08"}}));
    struct Click
    {
        std::string url;
        std::vector<uint32_t> sent;
    };
    // The first address is still in the list when it comes back and must open once; the second was
    // never in it and must be dropped without a message.
    for (const Click& click : {Click{"/t/b.html", {WM_TOPIC_OPEN_DOWNLOAD}}, Click{"/t/gone.html", {}}}) {
        SCOPED_TRACE(click.url);
        ASSERT_TRUE(h.Show(1));
        h.Take();
        h.view->ReloadCurrentList();
        ASSERT_TRUE(h.view->IsListLoading());
        ASSERT_TRUE(h.ModelUrls().empty());
        // What the page sends for a plain click on a row it still shows.
        emit h.view->viewEvent(QStringLiteral("mouse"),
                               QJsonObject{{QStringLiteral("button"), 1},
                                           {QStringLiteral("keys"), 0},
                                           {QStringLiteral("row"), QString::fromStdString(click.url)}});
        emit h.view->viewEvent(QStringLiteral("row_click"),
                               QJsonObject{{QStringLiteral("url"), QString::fromStdString(click.url)}});
        EXPECT_TRUE(h.Take().empty()) << "nothing opens before the list is there";
        ASSERT_TRUE(h.Settle());
        const std::vector<Message> sent = h.Take();
        EXPECT_EQ(IdsOf(sent), click.sent);
        // The dropped click sent nothing, so there is no record to look at in that round.
        if (!sent.empty()) {
            const TopicPageInfo* record = sent[0].Payload<TopicPageInfo>();
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->strUrl, click.url);
        }
    }
}

TEST(TopicView, TheRowMenuMarksAndCopiesAndChoosesTheSearchField)
{
    TopicViewHarness h;
    ASSERT_TRUE(h.data.Insert(
        {{.url = "/t/fav.html", .care = 1, .when = "2010-03-05 12:00:09"},
         {.url = "/t/plain.html", .when = "2010-03-05 12:00:08", .host = "http://h.example:81"},
         // The demo sites' forms: the forum's address carries its folder, the topic's path is rooted.
         {.url = "/classic/thread-7-6.html", .when = "2010-03-05 12:00:07", .host = "http://127.0.0.1:8080/classic"},
         {.url = "/modern/t?id=105", .when = "2010-03-05 12:00:06", .host = "http://127.0.0.1:8080/modern"},
         {.url = "/single/view.asp?id=101", .when = "2010-03-05 12:00:05", .host = "http://127.0.0.1:8080/single"}}));
    ASSERT_TRUE(h.Show(1));

    // The menu shows which mark the row has.
    struct Check
    {
        const char* url;
        const char* checks;
    };
    // The string joins the check attributes of the three mark items, with an empty part for an
    // unchecked one: "on,," means that only the first is checked.
    for (const Check c : {Check{"/t/fav.html", "on,,"}, Check{"/t/plain.html", ",,"}}) {
        h.PressRow(c.url, 2);
        ASSERT_TRUE(WaitFor([&] {
            return h.JsStr(QStringLiteral("document.getElementById('topic_menu').style.display")) == "block";
        }));
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(
            test::Str(h.JsJson(QStringLiteral(
                "['i1','i2','i3'].map(i=>document.getElementById(i).getAttribute('check')||'').join(',')"))),
            c.checks)
            << c.url;
        // Closes the menu before the next row. If it stayed open, the next wait for display
        // "block" would succeed at once on the old menu, with the old marks.
        h.Js(QStringLiteral(
            "document.body.dispatchEvent(new MouseEvent('mousedown',{bubbles:true,button:0}))"));
        h.Drain();
    }

    // "打开网页地址" and "复制网页地址": the topic's address on its site.
    const struct
    {
        const char* url;
        const char* address;
    } addresses[] = {
        {"/t/plain.html", "http://h.example:81/t/plain.html"},
        {"/classic/thread-7-6.html", "http://127.0.0.1:8080/classic/thread-7-6.html"},
        {"/modern/t?id=105", "http://127.0.0.1:8080/modern/t?id=105"},
        {"/single/view.asp?id=101", "http://127.0.0.1:8080/single/view.asp?id=101"},
    };
    int copies = 0;
    for (const auto& row : addresses) {
        SCOPED_TRACE(row.url);
        h.Take();
        h.MenuItem(row.url, QStringLiteral("#i4"));
        std::vector<Message> sent = h.Take();
        ASSERT_EQ(IdsOf(sent), std::vector<uint32_t>{WM_OPEN_URL});
        ASSERT_NE(sent[0].Payload<std::string>(), nullptr);
        EXPECT_EQ(*sent[0].Payload<std::string>(), row.address);

        // A known text is put on the clipboard first, so the comparison can only succeed if the
        // menu item really wrote there.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        h.MenuItem(row.url, QStringLiteral("#i5"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(row.address));
        // The count for module 16 is expected to start at 0 in this test and to rise by one per
        // copy, reaching 4 after the last row.
        EXPECT_EQ(ReportInterface().ModuleCount(16), ++copies);
        EXPECT_TRUE(h.Take().empty());
    }

    h.MenuItem("/t/plain.html", QStringLiteral("#topic_openInSameTab"));
    EXPECT_EQ(IdsOf(h.Take()), std::vector<uint32_t>{WM_TOPIC_OPEN_DOWNLOAD_SAMETAB});
}

TEST(TopicView, TheNewestListAskedForWins)
{
    TopicViewHarness h;
    // The three views asked for below have different results: /n and /f are new, /f is the
    // favourite and /r is read. Rows from an earlier request would therefore be noticed.
    ASSERT_TRUE(
        h.data.Insert({{.url = "/n", .read = 0}, {.url = "/f", .care = 1}, {.url = "/r", .read = 1}}));
    ASSERT_TRUE(h.Show(1));
    int loaded = 0;
    // Connected after Show, so the board's first list is not counted and one load is all that is
    // allowed.
    QObject::connect(h.view.get(), &CHTMLTopicView::listLoaded, [&] { ++loaded; });
    h.view->ApplyView(TopicViewKind::NewTopic);
    h.view->ApplyView(TopicViewKind::Favorite);
    h.view->ApplyView(TopicViewKind::ReadTopic);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls(), std::vector<std::string>{"/r"});
    EXPECT_EQ(h.PageUrls(), std::vector<std::string>{"/r"});
    EXPECT_EQ(loaded, 1) << "the lists asked for before the last are dropped";

    // A recount asked for while a list is awaited still brings that list's rows and takes the mask down.
    h.view->ApplyView(TopicViewKind::AllTopic);
    // With a list already shown, a recount may leave the rows alone. Here the rows are still on
    // their way, so the recount must not cancel them, or the page would stay empty under its mask.
    h.view->ReloadWithPaging();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(Sorted(h.PageUrls()), (std::vector<std::string>{"/f", "/n", "/r"}));
    EXPECT_EQ(h.JsStr(QStringLiteral("document.getElementById('layer_mask').style.display")), "none");
}

TEST(TopicView, AMissingViewFileShowsTheFailureBoxAndTheViewStaysEmpty)
{
    std::vector<MessageBoxRequest> boxes;
    // The handler answers Ok in place of a user, so no real box blocks the test, and keeps each
    // request to be checked at the end.
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        boxes.push_back(r);
        return QMessageBox::Ok;
    });
    test::TopicDatabase data;
    test::TempDir empty;
    RecordingSink sink;
    {
        CHTMLTopicView view(test::TestProfiles().Views(), empty.Path(), sink,
                            TopicViewOptions{&data.db, nullptr, &data.settings, nullptr});
        // Loading fails because the folder is empty. The calls after it must do nothing: no list
        // starts loading, and the single box expected below means that ShowBoard does not report
        // the failure again.
        EXPECT_FALSE(view.Load());
        EXPECT_FALSE(view.ShowBoard());
        view.ApplyView(TopicViewKind::AllTopic);
        view.RequestPage(1);
        EXPECT_FALSE(view.IsListLoading());
    }
    // The handler refers to the local vector, so it must be removed before the function returns.
    // The checks above it are EXPECTs, which do not leave the function when they fail.
    SetMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("打开布局文件失败!"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Palaverhall"));
    EXPECT_EQ(sink.Count(), 0u);
}

} // namespace
} // namespace palaver
