// The user's own reply text in the real program, logged in on the demo's Classic forum (a GBK site):
// characters GBK lacks reach the forum as a browser sends them, and a reply past the pane's limit
// says why it is not sent and sends nothing, whichever way the user tries.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "AsciiText.h"
#include "Charset.h"
#include "HtmlReplyView.h"
#include "MainFrame.h"
#include "Settings.h"
#include "TextUtil.h"

#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace palaver {
namespace {

using test::kJourneyWaitMs;
using test::WaitFor;

const std::string kTopic = "/classic/thread-7-3.html";

// The wire value of post_body of each reply the Classic forum was sent, in order.
std::vector<std::string> PostBodies(test::JourneyHome& home)
{
    std::vector<std::string> bodies;
    for (const auto& post : home.forum.Log("/classic/post.php"))
        for (const std::string& field : SplitTokens(post.strBody, "&"))
            if (field.rfind("post_body=", 0) == 0)
                bodies.push_back(field.substr(10));
    return bodies;
}

// Logged in, the Classic topic opened from its row in a tab in front.
void OpenClassicTopic(test::ProgramRun& run)
{
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run, QStringLiteral("Classic 经典论坛"));
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));
    ASSERT_GE(test::OpenTopic(run, kTopic), 0);
}

QString Counter(test::ProgramRun& run)
{
    return run.Js(run.Reply(), QStringLiteral("document.getElementById('staticPrompt').textContent")).toString();
}

TEST(ReplyTextJourney, AReplyWithEmojiReachesTheGbkForumWholeAsABrowserSendsIt)
{
    test::JourneyHome home;
    test::ProgramRun run(home);
    OpenClassicTopic(run);

    // A reply at the pane's limit (2000 characters as the box counts them, each emoji two), with an
    // emoji in every line and characters that mean something in a form.
    const std::string line = "顶😀 100% & a+b=c;#x 👍\n"; // 21 characters in the box
    std::string text;
    std::string expected; // what the forum reads, in GBK
    while (CHtmlReplyView::TextLength(text + line) <= CHtmlReplyView::kMaxReplyLength) {
        text += line;
        expected += Utf8ToGbk("顶&#128512; 100% & a+b=c;#x &#128077;\n");
    }
    while (CHtmlReplyView::TextLength(text) < CHtmlReplyView::kMaxReplyLength) {
        text += "好";
        expected += Utf8ToGbk("好");
    }
    ASSERT_EQ(CHtmlReplyView::TextLength(text), CHtmlReplyView::kMaxReplyLength);
    ASSERT_TRUE(test::ReplyFromThePane(run, text));
    EXPECT_EQ(run.boxes, std::vector<std::string>{"回复成功"});

    const std::vector<std::string> bodies = PostBodies(home);
    ASSERT_EQ(bodies.size(), 1u);
    // One field: only unreserved characters and escapes on the wire, and no "?" for any character.
    EXPECT_EQ(bodies[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
              std::string::npos);
    EXPECT_EQ(ToLower(bodies[0]).find("%3f"), std::string::npos);
    const std::string received = test::FormDecode(bodies[0]);
    EXPECT_TRUE(received == expected) << GbkToUtf8(received).substr(0, 200);
    const std::string firstLine = "顶&#128512; 100% & a+b=c;#x &#128077;\n";
    EXPECT_EQ(GbkToUtf8Strict(received).value_or("<not GBK>").substr(0, firstLine.size()), firstLine);
}

TEST(ReplyTextJourney, AReplyPastTheLimitSaysWhyAndNeitherTheButtonNorTheKeyboardSendsIt)
{
    test::JourneyHome home;
    test::ProgramRun run(home);
    OpenClassicTopic(run);
    ASSERT_TRUE(home.forum.ClearLog());

    const std::string text = std::string(1991, 'x') + "谢谢分享😀😀😀"; // 2001 characters in the box
    ASSERT_EQ(CHtmlReplyView::TextLength(text), CHtmlReplyView::kMaxReplyLength + 1);
    ASSERT_TRUE(test::WriteReply(run, text));
    // The counter says why, in the program's words, once: no box.
    const QString why = QStringLiteral("您只能输入 2000 个字符,已输入 2001 个字符,超出 1 个字符,请删减后再回复");
    ASSERT_TRUE(WaitFor([&] { return Counter(run) == why; }, kJourneyWaitMs)) << Counter(run).toStdString();
    EXPECT_TRUE(run.Js(run.Reply(), QStringLiteral("document.getElementById('reply').hasAttribute('disabled')")).toBool());

    // The greyed button, then Ctrl+Enter and Alt+S pressed in the pane: the keyboard's refusal draws
    // the eye to the counter; nothing goes to the forum and no box comes.
    run.Js(run.Reply(), QStringLiteral("document.getElementById('reply').click()"));
    // The keys go where the user's focus is: the reply box of the pane's page, in the active window.
    run.Frame().window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(run.Frame().window()));
    auto* view = run.Reply().findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->focusProxy() != nullptr; }, kJourneyWaitMs));
    QWidget* surface = view->focusProxy();
    const auto flashed = [&] {
        return run.Js(run.Reply(), QStringLiteral("document.getElementById('staticPrompt').classList.contains('refused')"))
            .toBool();
    };
    EXPECT_FALSE(flashed());
    QTest::keyClick(surface, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor(flashed, kJourneyWaitMs)) << "Ctrl+Enter";
    run.Js(run.Reply(), QStringLiteral("document.getElementById('staticPrompt').classList.remove('refused')"));
    QTest::keyClick(surface, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(WaitFor(flashed, kJourneyWaitMs)) << "Alt+S";
    EXPECT_EQ(Counter(run), why);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    for (const test::LoggedRequest& request : home.forum.Log())
        EXPECT_NE(request.strMethod, "POST") << request.strTarget;
    EXPECT_TRUE(Settings().GetReplyHistory().empty()) << "a refused reply is no history entry";

    // One character less and the same key sends it.
    std::string shorter = text;
    shorter.erase(0, 1);
    ASSERT_TRUE(test::WriteReply(run, shorter));
    ASSERT_TRUE(WaitFor([&] { return Counter(run) == CHtmlReplyView::CounterText(2000); }, kJourneyWaitMs))
        << Counter(run).toStdString();
    QTest::keyClick(surface, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !run.boxes.empty(); }, kJourneyWaitMs));
    EXPECT_EQ(run.boxes, std::vector<std::string>{"回复成功"});
    EXPECT_EQ(PostBodies(home).size(), 1u);
}

} // namespace
} // namespace palaver
