#pragma once
// The program's main window as a user meets it, for the tests of this folder: the demo's three fake
// forums (tests/fixtures/demo/sites.json, read with the shipped conf.db rules and page templates),
// real databases and a user tree of their boards, and the real frame built with its real views (site
// tree with its engine and threads, topic list, reply pane, tool bar). The pages are driven on their
// own elements (MainWindowDriver).

#include "FakeForum.h"
#include "FixtureServer.h"
#include "MainFrame.h"
#include "MainWindowDriver.h"

#include <atomic>
#include <memory>
#include <string>

namespace palaver {

class CLocalDatabase;

namespace test {

// How long a test waits for a page, a read or a download on a busy machine.
inline constexpr int kSlowMs = 90000;

class MainWindowWorld : public MainWindowDriver
{
public:
    MainWindowWorld();
    ~MainWindowWorld();
    MainWindowWorld(const MainWindowWorld&) = delete;
    MainWindowWorld& operator=(const MainWindowWorld&) = delete;

    CMainFrame& Frame() const override { return *frame; }

    std::string Base() const { return forum.BaseUrl(); }
    std::string SiteUrl(const std::string& path) const { return forum.BaseUrl() + path; }
    std::string TreeFile() const { return dir / "forum_view.htm"; }

    FakeForum forum;
    TempDir dir;
    // The boards of the user's tree, by the ids the sites' board maps gave them.
    int coding = 0;       // Classic > 电脑网络 > 编程开发 (/classic/forum-7.html)
    int network = 0;      // Classic > 电脑网络 > 网络技术 (/classic/forum-8.html)
    int movies = 0;       // Modern > 影音娱乐 > 电影 (the site needs a login)
    int cooking = 0;      // Single > 美食 > 家常菜 (/single/board-5.asp)
    int classicGroup = 0; // the group 电脑网络
    std::atomic<int> viewEnds{0};
    std::unique_ptr<CMainFrame> frame;

private:
    std::unique_ptr<CLocalDatabase> m_previous;
};

// The fake forum's route for a path (and query), copied from the demo script with extra fields.
std::string DemoRouteWith(const std::string& path, const std::string& query, const std::string& extraFields);

} // namespace test
} // namespace palaver
