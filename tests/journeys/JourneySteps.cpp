#include "JourneySteps.h"

#include "CookieSetting.h"
#include "DemoBoards.h"
#include "MainFrame.h"
#include "PageRecords.h"
#include "UiTestApp.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>

namespace fs = std::filesystem;

namespace palaver::test {

bool IsFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

fs::path DataDb(const JourneyHome& home)
{
    return home.Path() / "database" / "user" / "data.db";
}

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

int CodingBoard(ProgramRun& run)
{
    const std::vector<int> boards = run.BoardsOf(1);
    return boards.empty() ? 0 : boards.front();
}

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

bool ServeDemoPages(JourneyHome& home, const std::string& prefix, double delaySeconds)
{
    std::ifstream file(fs::path(PALAVER_FIXTURES_DIR) / "demo" / "sites.json");
    Json::Value sites;
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, file, &sites, &errors))
        return false;
    Json::Value script;
    for (const Json::Value& route : sites["routes"])
        if (route["path"].asString().starts_with(prefix)) {
            Json::Value slow = route;
            if (delaySeconds > 0)
                slow["delay"] = delaySeconds;
            script["routes"].append(slow);
        }
    return !script["routes"].empty() && home.forum.ScriptJson(script);
}

int CountRows(const fs::path& db, const std::string& sql, const std::vector<DbValue>& args)
{
    Database data;
    if (!data.Open(db))
        return -1;
    Query q = data.ExecQuery(sql, args);
    return q.Ok() && !q.Eof() ? q.GetIntField(0) : -1;
}

std::string IntegrityCheck(const fs::path& db)
{
    Database data;
    if (!data.Open(db))
        return "cannot open " + db.string();
    Query q = data.ExecQuery("PRAGMA integrity_check;");
    return q.Ok() && !q.Eof() ? q.GetStringField(0) : "no answer";
}

} // namespace palaver::test
