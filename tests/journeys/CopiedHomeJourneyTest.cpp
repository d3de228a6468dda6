// A used home copied to another place while the original stays, its rows and settings written the
// way earlier versions wrote them (absolute paths into the original home), the program started on
// the copy: a topic the copy holds is read from the copy's own cache, one whose folder the copy
// lacks is fetched again into the copy's cache and shown, and the original home's files are never
// touched.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BrowserView.h"
#include "ContentProcess.h"
#include "Database.h"
#include "FileUtil.h"
#include "HTMLTopicView.h"
#include "MainFrame.h"
#include "PageRecords.h"
#include "Settings.h"
#include "TopicPageInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::CodingBoard;
using test::JourneyHome;
using test::kJourneyWaitMs;
using test::OpenTopic;
using test::ProgramRun;
using test::WaitFor;

// Every file below folder with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadFileBytes(entry.path()).value_or("<unreadable>");
    return files;
}

bool Inside(const std::string& path, const fs::path& folder)
{
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    return fs::weakly_canonical(path).string().rfind(prefix, 0) == 0;
}

// The topic list shows every topic of the board (the read ones too), as the list's 全部 button does.
void ShowAllTopics(ProgramRun& run, const std::vector<std::string>& wanted)
{
    run.Js(run.Topics(), QStringLiteral("document.getElementById('all_topic').click(); true"));
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> rows = run.TopicRows();
        for (const std::string& url : wanted)
            if (std::find(rows.begin(), rows.end(), url) == rows.end())
                return false;
        return true;
    }, kJourneyWaitMs));
}

TEST(CopiedHomeJourney, TheCopyReadsItsOwnCacheAndFetchesWhatItLacks)
{
    JourneyHome original;
    std::string kept, lacking;
    {
        ProgramRun run(original);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
        const std::vector<std::string> rows = run.TopicRows();
        ASSERT_GE(rows.size(), 2u);
        kept = rows[0];
        lacking = rows[1];
        ASSERT_GE(OpenTopic(run, kept), 0);
        ASSERT_GE(OpenTopic(run, lacking), 0);
        run.Close();
    }
    ASSERT_EQ(original.forum.Log(kept).size(), 1u);
    ASSERT_EQ(original.forum.Log(lacking).size(), 1u);

    // Written as earlier versions wrote them: the rows' offline pages and the cache folder setting
    // by their absolute paths in the original home.
    const fs::path originalCache = original.Path() / "cache";
    std::string lackingFolder;
    {
        Database data;
        ASSERT_TRUE(data.Open(test::DataDb(original)));
        Query q = data.ExecQuery("SELECT LocalName FROM topic_cache WHERE Url = ?;", {lacking});
        ASSERT_TRUE(q.Ok() && !q.Eof());
        const std::string local = q.GetStringField("LocalName");
        ASSERT_FALSE(local.empty());
        ASSERT_NE(local.front(), '/') << "stored below the cache folder: " << local;
        lackingFolder = fs::path(local).parent_path().string();
        ASSERT_TRUE(data.ExecDML("UPDATE topic_cache SET LocalName = ? || LocalName "
                                 "WHERE LocalName <> '' AND LocalName NOT LIKE '/%';",
                                 {(originalCache / "").string()}));
    }
    const fs::path config = original.Path() / "config" / "config.xml";
    {
        // The settings as the program saves them (a first start that changed none saves none).
        SettingsStore store(original.Path() / "config", (originalCache / "").string());
        store.LoadSettings();
        ASSERT_TRUE(store.SaveSettings());
    }
    std::string settings = ReadFileBytes(config).value_or("");
    const size_t at = settings.find("path=\"cache/\"");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, 13, "path=\"" + (originalCache / "").string() + "\"");
    ASSERT_TRUE(WriteFileAtomic(config, settings));
    const std::map<std::string, std::string> originalFiles = FilesBelow(originalCache);
    const std::string originalData = ReadFileBytes(test::DataDb(original)).value_or("");

    // The home copied as a user copies a folder; the copy lacks one topic's folder.
    JourneyHome copy;
    fs::copy(original.Path(), copy.Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path copyCache = copy.Path() / "cache";
    ASSERT_TRUE(fs::remove_all(copyCache / lackingFolder) > 0) << lackingFolder;
    {
        ProgramRun run(copy);
        ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
        ShowAllTopics(run, {kept, lacking});

        // The copy's own copy of the first topic, without a request.
        int tab = OpenTopic(run, kept);
        ASSERT_GE(tab, 0);
        const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(Inside(record->strLocalName, copyCache)) << record->strLocalName;
        EXPECT_TRUE(run.TabUrl(tab).startsWith(QLatin1String("palaver://cache/"))) << run.TabUrl(tab).toStdString();
        EXPECT_FALSE(run.TabText(tab).trimmed().isEmpty());
        EXPECT_EQ(original.forum.Log(kept).size(), 1u) << "read from the copy's cache";

        // The topic whose folder the copy lacks: fetched again, into the copy's cache, and shown.
        tab = OpenTopic(run, lacking);
        ASSERT_GE(tab, 0);
        ASSERT_TRUE(WaitFor([&] { return original.forum.Log(lacking).size() == 2u; }, kJourneyWaitMs));
        record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
        ASSERT_NE(record, nullptr);
        const std::string page = record->strLocalName;
        EXPECT_TRUE(Inside(page, copyCache)) << page;
        ASSERT_TRUE(WaitFor([&] { return HasGoodOfflineCopy(page); }, kJourneyWaitMs)) << page;
        ASSERT_TRUE(WaitFor([&] {
            return !run.TabText(tab).contains(QStringLiteral("Loading")) && !run.TabText(tab).trimmed().isEmpty();
        }, kJourneyWaitMs));
        EXPECT_TRUE(run.TabUrl(tab).startsWith(QLatin1String("palaver://cache/"))) << run.TabUrl(tab).toStdString();
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
        run.Close();
    }

    // Nothing of the original home changed, and nothing in the copy leads there.
    EXPECT_EQ(FilesBelow(originalCache), originalFiles);
    EXPECT_EQ(ReadFileBytes(test::DataDb(original)).value_or(""), originalData);
    EXPECT_EQ(test::CountRows(test::DataDb(copy), "SELECT count(*) FROM topic_cache WHERE LocalName LIKE ?;",
                              {original.Path().string() + "%"}),
              0);
    EXPECT_EQ(test::CountRows(test::DataDb(copy), "SELECT count(*) FROM topic_cache WHERE Url = ? AND ReadFlag = 1 "
                                                  "AND LocalName <> '';",
                              {lacking}),
              1);
    // The copy's settings still hold the original's cache folder as written; they are read as the
    // copy's own.
    SettingsStore store(copy.Path() / "config", (copyCache / "").string());
    store.LoadSettings();
    EXPECT_EQ(store.GetCacheFolder(), (copyCache / "").string());
}

} // namespace
} // namespace palaver
