// Web pages in tabs that fill themselves: a page whose body is empty as it arrives and is filled by
// its own script is shown as the page made itself; a page that came with nothing at all ends with
// the program's failure page for an empty answer.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BrowserView.h"
#include "MainFrame.h"
#include "PageLoadWatch.h"

#include <QWebEnginePage>
#include <json/json.h>
#include <gtest/gtest.h>

#include <chrono>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

TEST(WebPageJourney, APageFilledByItsOwnScriptStaysAndOnlyAnEmptyAnswerIsReplaced)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    // The login form its script writes into the empty body.
    const std::string fill = "document.body.innerHTML = '<form method=post><input name=username>"
                             "<input name=password></form>';";
    const struct
    {
        const char* name;
        std::string body;
        bool bEmpty; // the failure page of an empty answer is shown
    } rows[] = {
        {"filled once it has loaded",
         "<html><head><title>登录</title><script>addEventListener('load', function () {" + fill +
             "});</script></head><body></body></html>",
         false},
        {"filled a while after",
         "<html><head><title>登录</title><script>setTimeout(function () {" + fill +
             "}, 1500);</script></head><body></body></html>",
         false},
        {"an empty answer", "", true},
    };
    const int waitMs = static_cast<int>(std::chrono::milliseconds(CPageLoadWatch::kEmptyGrace).count()) + 3000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value route;
        route["path"] = "/classic/login.php";
        route["body"] = row.body;
        Json::Value script;
        script["routes"].append(route);
        ASSERT_TRUE(home.forum.ScriptJson(script));
        const int tab = test::ChooseLoginEntry(run, QStringLiteral("Classic 经典论坛"));
        ASSERT_GE(tab, 0);
        auto failed = [&] {
            return run.TabJs(tab, QStringLiteral("document.title")).toString().startsWith(QStringLiteral("网络访问失败"));
        };
        if (row.bEmpty) {
            EXPECT_TRUE(WaitFor(failed, kJourneyWaitMs));
            EXPECT_TRUE(run.TabText(tab).contains(QStringLiteral("论坛的回答是空的"))) << run.TabText(tab).toStdString();
        } else {
            EXPECT_TRUE(WaitFor([&] {
                return run.TabJs(tab, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
            }, kJourneyWaitMs)) << run.TabJs(tab, QStringLiteral("document.title")).toString().toStdString();
            // Past the time an empty page is given: still the page, not the failure page.
            EXPECT_FALSE(WaitFor(failed, waitMs)) << run.TabText(tab).toStdString();
            EXPECT_TRUE(run.TabJs(tab, QStringLiteral("!!document.querySelector('input[name=\"password\"]')")).toBool());
        }
        EXPECT_TRUE(run.TabUrl(tab).contains(QStringLiteral("/classic/login.php"))) << run.TabUrl(tab).toStdString();
        run.Frame().CloseTab(tab);
    }
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
