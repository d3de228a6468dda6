// A deployment that gives one of the demo sites a role of its own: the program reads the role from
// its data folder's configuration at start, and the site is treated so from its first read on.
#include "JourneySteps.h"
#include "ProgramRun.h"

#include "BoardEngine.h"
#include "HtmlForumView.h"

#include <gtest/gtest.h>

#include <string>

namespace palaver {
namespace {

using test::CodingBoard;
using test::JourneyHome;
using test::OwnDataFolder;
using test::ProgramRun;
using test::WaitForDemoBoards;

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
