// A deployment that gives one of the demo sites a role of its own: the program reads the role from
// its data folder's configuration at start, and the site is treated so from its first read on.
#include "JourneySteps.h"
#include "ProgramRun.h"

#include "BoardEngine.h"
#include "FileUtil.h"
#include "HtmlForumView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::CodingBoard;
using test::JourneyHome;
using test::ProgramRun;
using test::WaitForDemoBoards;

// A data folder of the test's own for the runs it outlives: the staged one copied, its
// frame_sites.ini with one line set as the test says.
class OwnDataFolder
{
public:
    OwnDataFolder(const std::string& key, const std::string& value)
    {
        const fs::path data = fs::path(m_dir.Path()) / "data";
        fs::copy(PALAVER_STAGE_DIR, data, fs::copy_options::recursive);
        const fs::path ini = data / "resource" / "frame_sites.ini";
        std::string text = ReadFileBytes(ini).value_or("");
        const size_t at = text.find("\n" + key + "=\n");
        EXPECT_NE(at, std::string::npos) << key << " is not in the shipped file";
        if (at != std::string::npos)
            text.insert(at + key.size() + 2, value);
        EXPECT_TRUE(WriteFileAtomic(ini, text, 0644, true));
        setenv("PALAVERDESK_DATA_DIR", data.c_str(), 1);
    }
    ~OwnDataFolder() { setenv("PALAVERDESK_DATA_DIR", PALAVER_STAGE_DIR, 1); }

private:
    test::TempDir m_dir;
};

TEST(SiteRolesJourney, TheDesktopCookieSiteOfTheDeploymentSendsTheCookieFromItsBoardsFirstRead)
{
    JourneyHome home;
    OwnDataFolder data("DesktopCookieForum", "http://127.0.0.1:@PORT@/classic");
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    EXPECT_EQ(run.Forum().Engine().Roles().strDesktopCookieForumUrl, run.Url("/classic"));

    ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
    const auto reads = home.forum.Log("/classic/forum-7.html");
    ASSERT_FALSE(reads.empty());
    EXPECT_NE(reads.front().Header("Cookie").find("desktop=1"), std::string::npos)
        << "Cookie: " << reads.front().Header("Cookie");
}

} // namespace
} // namespace palaver
