// The reply pane against its real view file: the counter and the 2000-character limit as the user
// types, the template and history menus, sending, closing, and the verification picture fetched
// from a fake forum through the reply thread.

#include "UiTestApp.h"

#include "CookieSetting.h"
#include "FakeForum.h"
#include "FileUtil.h"
#include "HtmlReplyView.h"
#include "MessageSink.h"
#include "Messages.h"
#include "PageRecords.h"
#include "ReplySites.h"
#include "ReplyThread.h"
#include "Settings.h"
#include "WebProfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <gtest/gtest.h>
#include <json/value.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::WaitFor;

// A real picture: one transparent pixel.
constexpr const char* kGifBase64 = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

QString Js(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QVariant Script(CViewHost& pane, const QString& script)
{
    QVariant result;
    bool done = false;
    pane.Page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }, 10000)) << script.toStdString();
    return result;
}

QVariant Script(CViewHost& pane, const char* script)
{
    return Script(pane, QString::fromUtf8(script));
}

QWidget* Surface(CViewHost& pane)
{
    auto* view = pane.findChild<QWebEngineView*>();
    return view ? view->focusProxy() : nullptr;
}

// Puts text at the end of a field as a paste would (one input event).
void Paste(CViewHost& pane, const char* id, const QString& text)
{
    Script(pane, QStringLiteral("(function () { var el = document.getElementById(%1); el.focus();"
                                " el.setSelectionRange(el.value.length, el.value.length);"
                                " document.execCommand('insertText', false, %2); })()")
                     .arg(Js(QString::fromUtf8(id)), Js(text)));
}

// Real key presses into a field of the page.
void TypeKeys(CViewHost& pane, const char* id, const char* keys)
{
    Script(pane, QStringLiteral("(function () { var el = document.getElementById(%1); el.focus();"
                                " el.setSelectionRange(el.value.length, el.value.length); })()")
                     .arg(Js(QString::fromUtf8(id))));
    QWidget* surface = Surface(pane);
    ASSERT_TRUE(surface);
    surface->setFocus();
    QTest::keyClicks(surface, QString::fromUtf8(keys));
}

void PressKey(CViewHost& pane, Qt::Key key)
{
    QTest::keyClick(Surface(pane), key);
}

QString ValueOf(CViewHost& pane, const char* id)
{
    return Script(pane, QStringLiteral("document.getElementById(%1).value").arg(Js(QString::fromUtf8(id)))).toString();
}

QString TextOf(CViewHost& pane, const char* id)
{
    return Script(pane, QStringLiteral("document.getElementById(%1).textContent").arg(Js(QString::fromUtf8(id)))).toString();
}

bool ReplyDisabledInPage(CViewHost& pane)
{
    return Script(pane, QStringLiteral("document.getElementById('reply').getAttribute('disabled') === 'true'"))
        .toBool();
}

// A menu's entries: an item's text ("|type" added when it has one) or "<hr>".
QStringList MenuEntries(CViewHost& pane, const char* id)
{
    return Script(pane, QStringLiteral("Array.from(document.getElementById(%1).children).map(function (e) {"
                                       " return e.tagName === 'HR' ? '<hr>' : e.textContent +"
                                       " (e.getAttribute('type') ? '|' + e.getAttribute('type') : ''); })")
                            .arg(Js(QString::fromUtf8(id))))
        .toStringList();
}

// Opens a menu with its button and clicks its n-th entry, as the user would.
void ChooseMenuEntry(CViewHost& pane, const char* id, int n)
{
    Script(pane, QStringLiteral("(function () { document.querySelector('button[data-menu=' + %1 + ']').click();"
                                " document.getElementById(%1).children[%2].click(); })()")
                     .arg(Js(QString::fromUtf8(id)))
                     .arg(n));
}

// A real click of the mouse in the middle of an element.
void ClickElement(CViewHost& pane, const char* id)
{
    ASSERT_TRUE(test::WaitForPageLayout(pane.Page())) << "the page never took its view's size";
    const QVariantList box = Script(pane, QStringLiteral("(function () { var r = document.getElementById(%1)"
                                                         ".getBoundingClientRect(); return [r.left + r.width / 2,"
                                                         " r.top + r.height / 2]; })()")
                                              .arg(Js(QString::fromUtf8(id))))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    QTest::mouseClick(Surface(pane), Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
}

QString PicturePlace(CViewHost& pane)
{
    // "img:<width>" for a decoded picture, else the place's text.
    return Script(pane, QStringLiteral("(function () { var box = document.getElementById('picValideCode');"
                                       " var img = box.querySelector('img');"
                                       " return img ? 'img:' + img.naturalWidth : box.textContent; })()"))
        .toString();
}

std::vector<std::string> HistoryInFile(const fs::path& configDir)
{
    SettingsStore reread(configDir, "");
    reread.LoadReplyHistory();
    return reread.GetReplyHistory();
}

class ReplyViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<SettingsStore>(fs::path(config.Path()), "");
    }
    void TearDown() override
    {
        g_pCurrentPage = nullptr;
        SetReplyCookieSetting(nullptr);
        SetReplySites(ReplySiteTable{});
    }

    std::unique_ptr<CHtmlReplyView> MakePane(CReplyThread* thread = nullptr)
    {
        auto pane = std::make_unique<CHtmlReplyView>(test::TestProfiles().Views(),
                                                     fs::path(PALAVER_STAGE_DIR) / "resource", sink, *store, thread);
        pane->resize(900, 200);
        pane->show();
        pane->activateWindow();
        EXPECT_TRUE(pane->Load());
        EXPECT_TRUE(WaitFor([&] { return pane->IsReady(); }));
        return pane;
    }

    ReplyPostText* LastPost()
    {
        posts = sink.TakeAll();
        for (auto it = posts.rbegin(); it != posts.rend(); ++it)
            if (it->id == WM_REPLY_POST)
                return it->Payload<ReplyPostText>();
        return nullptr;
    }

    test::TempDir config;
    std::unique_ptr<SettingsStore> store;
    RecordingSink sink;
    std::vector<Message> posts;
};

TEST_F(ReplyViewTest, TheCounterFollowsTypingAndNoWayOfSendingPassesTheLimit)
{
    auto pane = MakePane();
    EXPECT_EQ(TextOf(*pane, "staticPrompt"), QStringLiteral("您只能输入 2000 个字符,已输入 0 个字符"));

    // A paste of 1999 characters, then real keys for the 2000th and 2001st.
    Paste(*pane, "replyText", QString(1999, QLatin1Char('x')));
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText().size() == 1999; }));
    TypeKeys(*pane, "replyText", "y");
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText().size() == 2000; }));
    EXPECT_EQ(TextOf(*pane, "staticPrompt"), QStringLiteral("您只能输入 2000 个字符,已输入 2000 个字符"));
    EXPECT_FALSE(ReplyDisabledInPage(*pane)) << "exactly 2000 characters may be sent";

    TypeKeys(*pane, "replyText", "z");
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText().size() == 2001; }));
    // The counter says why "reply" is greyed, in its warning colour.
    ASSERT_TRUE(WaitFor([&] {
        return TextOf(*pane, "staticPrompt") == QStringLiteral("您只能输入 2000 个字符,已输入 2001 个字符,超出 1 个字符,请删减后再回复");
    })) << TextOf(*pane, "staticPrompt").toStdString();
    EXPECT_TRUE(Script(*pane, "document.getElementById('staticPrompt').classList.contains('over')").toBool());
    EXPECT_FALSE(Script(*pane, "document.getElementById('staticPrompt').classList.contains('refused')").toBool());
    EXPECT_TRUE(ReplyDisabledInPage(*pane));
    // The button, and the keyboard's send command, both refuse; the keyboard's send draws the eye to
    // the counter.
    Script(*pane, "document.getElementById('reply').click()");
    pane->SendReply();
    EXPECT_TRUE(WaitFor([&] {
        return Script(*pane, "document.getElementById('staticPrompt').classList.contains('refused')").toBool();
    }));
    EXPECT_EQ(sink.CountOf(WM_REPLY_POST), 0u);
    EXPECT_TRUE(store->GetReplyHistory().empty());

    PressKey(*pane, Qt::Key_Backspace);
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText().size() == 2000; }));
    EXPECT_FALSE(ReplyDisabledInPage(*pane)) << "deleting one character enables reply again";
    EXPECT_TRUE(WaitFor([&] {
        return TextOf(*pane, "staticPrompt") == QStringLiteral("您只能输入 2000 个字符,已输入 2000 个字符") &&
               !Script(*pane, "document.getElementById('staticPrompt').classList.contains('over')").toBool();
    }));
    pane->SendReply();
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_REPLY_POST) > 0; }));
    ReplyPostText* post = LastPost();
    ASSERT_TRUE(post);
    EXPECT_EQ(post->text, std::string(1999, 'x') + "y");
}

TEST_F(ReplyViewTest, TemplatesAreCutInTheMenuAppendedWholeAndShownOnlyAsText)
{
    {
        // No template: the menu offers only to add one; no history: that menu is empty.
        auto pane = MakePane();
        EXPECT_EQ(MenuEntries(*pane, "reply-list"), QStringList{QStringLiteral("添加回复模板|add")});
        EXPECT_TRUE(MenuEntries(*pane, "reply-history-list").isEmpty());
    }
    const std::string sixty = std::string(30, 'a') + std::string(30, 'b');
    const std::string markup = "<b>bold</b> & <img src=x onerror=alert(1)>";
    store->SetReplyTemplates({sixty, markup});
    auto pane = MakePane();
    const QStringList expected{QString::fromStdString(std::string(30, 'a') + std::string(20, 'b') + "..."),
                               QString::fromStdString(markup), QStringLiteral("<hr>"),
                               QStringLiteral("添加回复模板|add")};
    EXPECT_EQ(MenuEntries(*pane, "reply-list"), expected);
    EXPECT_EQ(Script(*pane, "document.querySelectorAll('#reply-list b, #reply-list img').length").toInt(), 0)
        << "a template never becomes markup";

    TypeKeys(*pane, "replyText", "hi ");
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == "hi "; }));
    ChooseMenuEntry(*pane, "reply-list", 0);
    const std::string appended = "hi " + sixty + "\n";
    ASSERT_TRUE(WaitFor([&] { return ValueOf(*pane, "replyText").toStdString() == appended; }))
        << ValueOf(*pane, "replyText").toStdString();
    EXPECT_EQ(pane->ReplyText(), appended) << "the whole template, not the menu's cut, and a line break";
    EXPECT_EQ(TextOf(*pane, "staticPrompt"), QStringLiteral("您只能输入 2000 个字符,已输入 64 个字符"));
    ChooseMenuEntry(*pane, "reply-list", 1);
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == appended + markup + "\n"; }));
    EXPECT_EQ(ValueOf(*pane, "replyText").toStdString(), appended + markup + "\n");

    // Typing after a template goes on from it (the page keeps what was typed).
    TypeKeys(*pane, "replyText", "!");
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == appended + markup + "\n!"; }));

    ChooseMenuEntry(*pane, "reply-list", 3);
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_ADD_REPLY_TEMPLATE) == 1; }));
    EXPECT_EQ(pane->ReplyText(), appended + markup + "\n!") << "adding a template leaves the text alone";

    // The main window rebuilds the menu when the templates change.
    store->SetReplyTemplates({"only one"});
    pane->RebuildTemplateMenu();
    ASSERT_TRUE(WaitFor([&] { return MenuEntries(*pane, "reply-list").size() == 3; }));
    EXPECT_EQ(MenuEntries(*pane, "reply-list"),
              (QStringList{QStringLiteral("only one"), QStringLiteral("<hr>"), QStringLiteral("添加回复模板|add")}));
}

TEST_F(ReplyViewTest, AHistoryEntryReplacesTheTextAndClearingEmptiesReplyXml)
{
    const std::string long60(60, 'h');
    {
        SettingsStore writer(fs::path(config.Path()), "");
        writer.AddReplyHistory("older reply");
        writer.AddReplyHistory(long60);
        writer.AddReplyHistory("newest <i>reply</i>");
        ASSERT_TRUE(writer.SaveReplyHistory());
    }
    auto pane = MakePane();
    EXPECT_EQ(MenuEntries(*pane, "reply-history-list"),
              (QStringList{QStringLiteral("newest <i>reply</i>"), QString::fromStdString(std::string(50, 'h') + "..."),
                           QStringLiteral("older reply"), QStringLiteral("<hr>"),
                           QStringLiteral("清除所有历史回复|clear")}));
    EXPECT_EQ(Script(*pane, "document.querySelectorAll('#reply-history-list i').length").toInt(), 0);

    TypeKeys(*pane, "replyText", "typed");
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == "typed"; }));
    ChooseMenuEntry(*pane, "reply-history-list", 1);
    ASSERT_TRUE(WaitFor([&] { return ValueOf(*pane, "replyText").toStdString() == long60 + "\n"; }));
    EXPECT_EQ(pane->ReplyText(), long60 + "\n") << "the whole entry takes the place of the typed text";

    ChooseMenuEntry(*pane, "reply-history-list", 4);
    ASSERT_TRUE(WaitFor([&] { return MenuEntries(*pane, "reply-history-list").isEmpty(); }));
    EXPECT_TRUE(store->GetReplyHistory().empty());
    EXPECT_TRUE(HistoryInFile(config.Path()).empty());
    const std::string file = ReadFileBytes(fs::path(config.Path()) / "reply.xml").value_or("");
    EXPECT_NE(file.find("reply_history"), std::string::npos) << file;
    EXPECT_EQ(file.find("words"), std::string::npos) << file;
    EXPECT_EQ(pane->ReplyText(), long60 + "\n") << "clearing the history leaves the text";
}

TEST_F(ReplyViewTest, SendingSavesTheHistoryAndHandsTextAndCodeToTheMainWindow)
{
    auto pane = MakePane();
    bool busyWhileHandled = false;
    sink.SetSendHandler([&](Message& msg) -> intptr_t {
        if (msg.id == WM_REPLY_POST) {
            // The main window disables "reply" while it handles the message.
            pane->SetReplyBusy(true);
            busyWhileHandled = pane->Model().value(QStringLiteral("replyDisabled")).toBool();
        }
        return 0;
    });
    Paste(*pane, "replyText", QStringLiteral("第一个回复 & <more>"));
    Paste(*pane, "valicode", QStringLiteral("AB12"));
    ASSERT_TRUE(WaitFor([&] { return pane->CheckCode() == "AB12"; }));
    Script(*pane, "document.getElementById('reply').click()");
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_REPLY_POST) > 0; }));
    ReplyPostText* post = LastPost();
    ASSERT_TRUE(post);
    EXPECT_EQ(post->text, "第一个回复 & <more>");
    EXPECT_EQ(post->checkCode, "AB12");
    EXPECT_TRUE(busyWhileHandled);
    EXPECT_EQ(HistoryInFile(config.Path()), std::vector<std::string>{"第一个回复 & <more>"})
        << "the history is saved before the main window gets the reply";
    ASSERT_TRUE(WaitFor([&] { return MenuEntries(*pane, "reply-history-list").size() == 3; }));
    EXPECT_EQ(ValueOf(*pane, "replyText"), QStringLiteral("第一个回复 & <more>")) << "the text stays in the box";

    // While the main window is busy nothing more is sent.
    EXPECT_TRUE(ReplyDisabledInPage(*pane));
    pane->SendReply();
    Script(*pane, "0");
    EXPECT_EQ(sink.CountOf(WM_REPLY_POST), 0u);
    pane->SetReplyBusy(false);
    ASSERT_TRUE(WaitFor([&] { return !ReplyDisabledInPage(*pane); }));

    // The keyboard's send command takes what the page holds now, not the last text reported.
    sink.SetSendHandler({});
    Script(*pane, "document.getElementById('replyText').value += 'Q'"); // no input event
    pane->SendReply();
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_REPLY_POST) > 0; }));
    post = LastPost();
    ASSERT_TRUE(post);
    EXPECT_EQ(post->text, "第一个回复 & <more>Q");
    EXPECT_EQ(HistoryInFile(config.Path()),
              (std::vector<std::string>{"第一个回复 & <more>Q", "第一个回复 & <more>"}));

    // The main window may empty the box after a reply went through.
    pane->SetReplyText({});
    ASSERT_TRUE(WaitFor([&] { return ValueOf(*pane, "replyText").isEmpty(); }));
    EXPECT_EQ(TextOf(*pane, "staticPrompt"), QStringLiteral("您只能输入 2000 个字符,已输入 0 个字符"));
}

// A reply of blanks alone (spaces, a line break, a tab, full-width spaces), typed as keys: the
// button and the keyboard's send command (Ctrl+Enter, Alt+S) hand it to the main window, which
// refuses it as empty, and it never becomes a history entry.
TEST_F(ReplyViewTest, ABlankReplyNeverEntersTheHistory)
{
    {
        SettingsStore writer(fs::path(config.Path()), "");
        writer.AddReplyHistory("older reply");
        ASSERT_TRUE(writer.SaveReplyHistory());
    }
    auto pane = MakePane();

    Paste(*pane, "replyText", QStringLiteral("\t")); // a tab key would move the focus on
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == "\t"; }));
    TypeKeys(*pane, "replyText", "  ");
    PressKey(*pane, Qt::Key_Return);
    QWidget* surface = Surface(*pane);
    for (const QString& text : {QStringLiteral("\u3000"), QStringLiteral("\u3000")}) {
        QTest::sendKeyEvent(QTest::Press, surface, Qt::Key_unknown, text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, surface, Qt::Key_unknown, text, Qt::NoModifier);
    }
    const std::string blanks = "\t  \n\xE3\x80\x80\xE3\x80\x80";
    ASSERT_TRUE(WaitFor([&] { return pane->ReplyText() == blanks; })) << pane->ReplyText();

    ClickElement(*pane, "reply");
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_REPLY_POST) > 0; }));
    ReplyPostText* post = LastPost();
    ASSERT_TRUE(post);
    EXPECT_EQ(post->text, blanks) << "the main window decides; it refuses a blank text as empty";
    pane->SendReply(); // what Ctrl+Enter and Alt+S run
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_REPLY_POST) > 0; }));

    EXPECT_EQ(store->GetReplyHistory(), std::vector<std::string>{"older reply"});
    EXPECT_EQ(HistoryInFile(config.Path()), std::vector<std::string>{"older reply"});
    EXPECT_EQ(MenuEntries(*pane, "reply-history-list"),
              (QStringList{QStringLiteral("older reply"), QStringLiteral("<hr>"), QStringLiteral("清除所有历史回复|clear")}));
}

TEST_F(ReplyViewTest, CloseAsksTheMainWindowToHideThePane)
{
    auto pane = MakePane();
    QSignalSpy commands(pane.get(), &CHtmlReplyView::command);
    Script(*pane, "document.getElementById('close').click()");
    ASSERT_TRUE(WaitFor([&] { return commands.size() == 1; }));
    EXPECT_EQ(commands[0][0].toInt(), int(ID_CMD_CLOSE_TAB));
    EXPECT_EQ(commands[0][1].toInt(), 0);
    EXPECT_EQ(commands[0][2].value<QObject*>(), pane.get());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ReplyViewTest, TheVerificationPictureComesOnlyForTheVipForumAndLeavesNoFile)
{
    test::FakeForum vip;
    test::FakeForum other;
    ASSERT_TRUE(vip.Running() && other.Running());
    Json::Value picture;
    picture["path"] = "/Start/CheckCode.aspx";
    picture["query"] = "CodeType=Post";
    picture["body"] = kGifBase64;
    picture["encoding"] = "base64";
    picture["content_type"] = "image/gif";
    picture["delay"] = 0.5;
    picture["times"] = 2; // the third request finds no picture
    Json::Value script;
    script["replace"] = true;
    script["routes"].append(picture);
    ASSERT_TRUE(vip.ScriptJson(script));
    ReplySiteTable sites;
    sites.strVipForum = vip.BaseUrl();
    SetReplySites(sites);
    CCookieSetting cookies;
    std::string domain;
    cookies.CheckLoginState(vip.BaseUrl() + "/", domain);
    cookies.CheckLoginState(other.BaseUrl() + "/", domain);
    SetReplyCookieSetting(&cookies);
    const fs::path folder = CReplyThread::CheckCodeFolder();
    auto filesInFolder = [&] {
        std::error_code error;
        return std::distance(fs::directory_iterator(folder, error), fs::directory_iterator());
    };
    // The user clicks into the text, then into the code's field. The click reaches the page, and the
    // field's focus event the pane, each in its own time (a script run after the clicks may well come
    // back first): the step is over once the pane has heard of the focus, so a late event never
    // lands in the next step (as a request for a topic set after it).
    int focusEvents = 0;
    auto focusCode = [&](CViewHost& pane) {
        const int before = focusEvents;
        ClickElement(pane, "replyText");
        ClickElement(pane, "valicode");
        ASSERT_TRUE(WaitFor([&] { return focusEvents > before; })) << "the code's field never got the focus";
        EXPECT_EQ(focusEvents, before + 1);
    };
    auto countFocus = [&](CViewHost& pane) {
        QObject::connect(&pane, &CViewHost::viewEvent, &pane, [&](const QString& name, const QJsonObject& state) {
            if (name == QLatin1String("focus") && state.value(QStringLiteral("id")).toString() == QLatin1String("valicode"))
                ++focusEvents;
        });
    };

    CReplyThread thread;
    TopicPageInfo vipTopic;
    vipTopic.strHost = vip.BaseUrl();
    vipTopic.strUrl = "/ViewTopic.aspx?URL=abc";
    TopicPageInfo otherTopic;
    otherTopic.strHost = other.BaseUrl();
    otherTopic.strUrl = "/ViewTopic.aspx?URL=abc";
    fs::path shown;
    {
        auto pane = MakePane(&thread);
        countFocus(*pane);
        EXPECT_EQ(PicturePlace(*pane), QStringLiteral("无"));
        // No topic shown: nothing is asked.
        focusCode(*pane);
        EXPECT_EQ(PicturePlace(*pane), QStringLiteral("无"));
        EXPECT_EQ(vip.Requests(), 0);

        g_pCurrentPage = &vipTopic;
        focusCode(*pane);
        ASSERT_TRUE(WaitFor([&] { return PicturePlace(*pane) == QLatin1String("img:1"); }))
            << PicturePlace(*pane).toStdString();
        shown = pane->CheckCodeFile();
        EXPECT_EQ(shown.parent_path(), folder);
        EXPECT_TRUE(fs::exists(shown));

        // A second focus brings a new picture, and the first file goes; the old picture is not shown
        // while the new one is on its way.
        focusCode(*pane);
        EXPECT_TRUE(WaitFor([&] { return PicturePlace(*pane) == QStringLiteral("无"); }));
        EXPECT_EQ(pane->CheckCodeFile(), shown);
        ASSERT_TRUE(WaitFor([&] { return !pane->CheckCodeFile().empty() && pane->CheckCodeFile() != shown; }));
        EXPECT_FALSE(fs::exists(shown));
        shown = pane->CheckCodeFile();
        EXPECT_TRUE(WaitFor([&] { return PicturePlace(*pane) == QLatin1String("img:1"); }));
        EXPECT_EQ(filesInFolder(), 1);

        // The forum has no picture now: "无", not a broken picture.
        focusCode(*pane);
        EXPECT_TRUE(WaitFor([&] { return PicturePlace(*pane) == QStringLiteral("无"); }));
        ASSERT_TRUE(WaitFor([&] { return vip.Requests() == 3; }));
        Script(*pane, "0");
        EXPECT_FALSE(WaitFor([&] { return PicturePlace(*pane) != QStringLiteral("无"); }, 1500));

        // A topic of another site: "无" and no request.
        g_pCurrentPage = &otherTopic;
        focusCode(*pane);
        EXPECT_FALSE(WaitFor([&] { return PicturePlace(*pane) != QStringLiteral("无"); }, 1500));
        EXPECT_EQ(other.Requests(), 0);
        EXPECT_EQ(filesInFolder(), 1) << "only the last picture shown is kept";
    }
    EXPECT_FALSE(fs::exists(shown)) << "the pane removes its picture when it goes";
    EXPECT_EQ(filesInFolder(), 0);

    // A pane that goes while its picture is on the way leaves no file either.
    ASSERT_TRUE(vip.ScriptJson(script));
    g_pCurrentPage = &vipTopic;
    {
        auto pane = MakePane(&thread);
        countFocus(*pane);
        focusCode(*pane);
        ASSERT_TRUE(WaitFor([&] { return vip.Requests() >= 4; }));
    }
    thread.Stop();
    EXPECT_EQ(filesInFolder(), 0);
}

} // namespace
} // namespace palaver
