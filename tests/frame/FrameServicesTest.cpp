// The commands of the maker's online services (the online site, the software site, rewards or
// suggestions, the update check): with no address configured each says so in one box and does
// nothing else; configured, each does its work.
#include "UiTestApp.h"

#include "CustomTabView.h"
#include "FrameSites.h"
#include "FrameTestSupport.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "UpdateCheck.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::BoxRecorder;
using test::CacheUrl;
using test::FrameHarness;
using test::WaitFor;

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of its statement, so the text is on disk when the function returns.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program folder whose patch/ holds a working updater (the test library that records its calls).
fs::path InstallUpdater(const fs::path& base)
{
    const fs::path prog = base / "prog";
    const fs::path patch = prog / "patch";
    // Creating the innermost folder also creates prog and patch above it.
    fs::create_directories(patch / "Renewer");
    // Set explicitly so that the modes do not depend on the umask of the process running the
    // tests.
    fs::permissions(prog, fs::perms(0755));
    fs::permissions(patch, fs::perms(0755));
    // copy_file throws if the target already exists, so the base has to be a fresh folder for each
    // call.
    fs::copy_file(FAKE_UPDATER_PATH, patch / kUpdateLibraryName);
    fs::permissions(patch / kUpdateLibraryName, fs::perms(0755));
    WriteText(patch / "Renewer" / "SocketConfig.ini",
              "[Group1]\nServer1=1 127.0.0.1 9\nIncrementWeb1=http://127.0.0.1:9/inc\n");
    WriteText(patch / "Renewer" / "config.ini", "[program]\nappName=论坛\npatch=patch-name\nmain=palaverdesk\n");
    WriteText(patch / "version.dat", "1.1.1\n");
    return prog;
}

TEST(ServiceCommands, WithoutAnAddressEachCommandSaysSoInOneBoxAndOpensNothing)
{
    FrameHarness h;
    CMainFrame& f = *h.frame;
    SetFrameSites({});
    h.feedback.bConfigured = false;
    // The address leads to a real page although the service is marked unconfigured, so a command
    // that ignored the flag would open a tab and be caught below.
    h.feedback.strAddress = CacheUrl(FrameHarness::CachePage("svc/feedback.html", "Feedback")).toStdString();
    test::TempDir bare; // a program folder without an updater
    h.SetProgramFolder(bare.Path());
    BoxRecorder boxes;
    for (int id : {32838, 32837, 32836, 32825}) {
        SCOPED_TRACE(id);
        // Emptied for each command, so that the count of one below is per command and not a
        // running total.
        boxes.asked.clear();
        f.OnCommand(id);
        // Has to stop the test on failure, since the next lines index the first box.
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, ServiceNotConfiguredText());
        EXPECT_EQ(boxes.asked[0].caption, ProgramCaption());
        EXPECT_EQ(f.BrowserTabs()->GetPageCount(), 0) << "no tab for a page that cannot load";
    }
    EXPECT_TRUE(h.feedback.subjects.empty()) << "the feedback site is not asked";
    EXPECT_FALSE(fs::exists(fs::path(bare.Path()) / "patch")) << "the update check leaves the folder alone";
}

TEST(ServiceCommands, ConfiguredEachCommandDoesItsWorkWithoutABox)
{
    FrameHarness h;
    CMainFrame& f = *h.frame;
    FrameSiteConfig sites;
    // The sites are pages in the local cache, so the tabs can load them without any network.
    sites.strSoftwareSite = CacheUrl(FrameHarness::CachePage("svc/soft.html", "Software Site")).toStdString();
    sites.strDownloadSite = CacheUrl(FrameHarness::CachePage("svc/down.html", "Download Site")).toStdString();
    SetFrameSites(sites);
    h.feedback.strAddress = CacheUrl(FrameHarness::CachePage("svc/feedback.html", "Feedback")).toStdString();
    test::TempDir dir;
    const fs::path prog = InstallUpdater(dir.Path());
    // Checks the setup first: were the updater not recognised, a failure of the update command
    // below would say nothing about the command.
    ASSERT_TRUE(IsUpdaterInstalled(prog));
    h.SetProgramFolder(prog);
    BoxRecorder boxes;

    struct Row
    {
        int id;
        std::string url;
    };
    for (const Row& row : {Row{32838, sites.strDownloadSite}, Row{32837, sites.strSoftwareSite},
                           Row{32836, h.feedback.strAddress}}) {
        SCOPED_TRACE(row.id);
        // Tabs are appended, so the count before the command is also the index of the tab it
        // opens: 0 for the first row, 1 for the second.
        const int before = f.BrowserTabs()->GetPageCount();
        f.OnCommand(row.id);
        ASSERT_TRUE(WaitFor([&] { return f.BrowserTabs()->GetPageCount() == before + 1; }));
        EXPECT_EQ(h.TabUrl(before).toStdString(), row.url);
    }
    // Kept out of the table because its result is a file in the patch folder and not a tab. The
    // wait allows the check to finish after OnCommand has returned.
    f.OnCommand(32825);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(prog / "patch" / "check.bin"); })) << "the updater was asked to check";
    // The message is only evaluated when the expectation fails, which means there is a first box
    // to read.
    EXPECT_TRUE(boxes.asked.empty()) << boxes.asked.front().text.toStdString();
    // The configuration outlives the frame, so it is cleared for the tests that follow.
    SetFrameSites({});
}

} // namespace
} // namespace palaver
