/*
 * Builds a whole main-window setting in one constructor and takes it down in the destructor. The
 * fake forum starts first because its port goes into the frame sites, conf.db and the tree's
 * addresses. The board maps are then imported into data.db, and the ids they yield are written
 * into the tree file, so tree and table name the same boards. Only then is the frame created on
 * those files. Some of the state touched is process-wide (settings, frame sites, the local
 * database holder, the board id counter), so worlds have to follow one another, not overlap.
 */
#include "MainWindowWorld.h"

#include "BoardDirectory.h"
#include "FileUtil.h"
#include "FrameSites.h"
#include "FrameViews.h"
#include "LocalDatabase.h"
#include "Settings.h"
#include "UiTestApp.h"
#include "UserDatabases.h"
#include "WebProfiles.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace palaver::test {

namespace {

// The user's tree: two boards of Classic in their group, one of Modern, one of Single, and a folder
// of web pages.
std::string TreeText(const MainWindowWorld& w)
{
    // Reads the ids from w and the global counter at the moment of the call, so the import must
    // have run before; earlier, the ids would all be written as 0.
    const std::string base = w.Base();
    auto board = [](int id, const char* href, const char* name) {
        return "<option type=\"leaf\" boardid=\"" + std::to_string(id) + "\" value=\"" + href +
               "\" preload=\"no\" isloaded=\"no\" title=\"双击,显示帖子列表\">" + name + "</option>\n";
    };
    // Root values carry the full base address, while board hrefs start at the host root and repeat
    // the site's prefix, as in /classic/forum-7.html.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<widget id=\"dd\">\n"
           "<div id=\"origin\" boardid=\"" + std::to_string(g_nMaxBoardId.load()) + "\">\n"
           "<options type=\"root\" id=\"1\" value=\"" + base + "/classic\" isLogin=\"false\"><caption>Classic 经典论坛</caption>\n"
           "  <options type=\"node\" name=\"电脑网络\" boardid=\"" + std::to_string(w.classicGroup) + "\"><caption>电脑网络</caption>\n"
           "    " + board(w.coding, "/classic/forum-7.html", "编程开发") +
           "    " + board(w.network, "/classic/forum-8.html", "网络技术") +
           "  </options>\n"
           "</options>\n"
           "<options type=\"root\" id=\"2\" value=\"" + base + "/modern\" isLogin=\"false\"><caption>Modern 现代社区</caption>\n"
           "  " + board(w.movies, "/modern/list?board=5", "电影") +
           "</options>\n"
           "<options type=\"root\" id=\"3\" value=\"" + base + "/single\" isLogin=\"false\"><caption>Single 单页小站</caption>\n"
           "  " + board(w.cooking, "/single/board-5.asp", "家常菜") +
           "</options>\n"
           "</div>\n</widget>\n<widget id=\"dd2\">\n"
           "<options type=\"node\" name=\"收藏网站\"><caption>收藏网站</caption>\n"
           "  <option type=\"leaf\" value=\"" + base + "/\" title=\"双击,显示网页\">演示首页</option>\n"
           "</options>\n"
           "</widget>\n</body></html>\n";
}

// The board maps of the three sites imported (as the forum configuration does the first time a site
// is chosen) and the tree's boards chosen in board_inf, so the tree and the table agree.
void ImportBoardMaps(MainWindowWorld& w, const fs::path& confPath, const fs::path& dataPath)
{
    // A failed ASSERT returns from this helper only; the constructor goes on with whatever ids
    // were set. Both databases are locals, gone before the frame is given the same paths.
    Database conf;
    Database data;
    ASSERT_TRUE(conf.Open(confPath));
    ASSERT_TRUE(data.Open(dataPath));
    CBoardDirectory directory({&data, &conf, fs::path(PALAVER_STAGE_DIR) / "resource" / "boards" / "origin", {}});
    // The counter is global and may hold a value from an earlier world.
    g_nMaxBoardId = 0;
    directory.InitMaxBoardId();
    for (int site : {1, 2, 3})
        ASSERT_TRUE(directory.ImportMap(site).imported) << "site " << site;
    // The href must equal the stored one exactly. A failed query and a missing row both give 0,
    // which the check on all five ids below turns into a failure.
    auto idOf = [&](const char* href) {
        Query q = data.ExecQuery("SELECT board_id FROM board_inf WHERE href = ? AND type = 2;", {std::string(href)});
        return q.Ok() && !q.Eof() ? q.GetIntField("board_id") : 0;
    };
    w.coding = idOf("/classic/forum-7.html");
    w.network = idOf("/classic/forum-8.html");
    w.movies = idOf("/modern/list?board=5");
    w.cooking = idOf("/single/board-5.asp");
    // Only the group of the first board is looked up; the tree puts the second board into it as
    // well.
    Query group = data.ExecQuery("SELECT group_id FROM board_inf WHERE board_id = ?;", {w.coding});
    w.classicGroup = group.Ok() && !group.Eof() ? group.GetIntField("group_id") : 0;
    // Ends the SELECT here; otherwise its statement would stay open while the updates run on the
    // same connection.
    group.Finalize();
    ASSERT_TRUE(w.coding && w.network && w.movies && w.cooking && w.classicGroup);
    for (int id : {w.coding, w.network, w.movies, w.cooking})
        ASSERT_TRUE(data.ExecDML("UPDATE board_inf SET select_set = 1 WHERE board_id = ?;", {id}));
}

} // namespace

// A constructor cannot use ASSERT macros, since they return a value-less result from the middle of
// it. The checks are EXPECTs, so a failed step is recorded and the later ones still run.
MainWindowWorld::MainWindowWorld() : MainWindowDriver(kSlowMs), forum("demo/sites.json")
{
    EXPECT_TRUE(forum.Running());
    Settings().SetCloseTips(false);
    Settings().SetActivateNewWnd(true);
    Settings().SetSameTabOpen(false);
    Settings().SetAllPreload(false);
    // The shipped addresses of the main window, with the demo's port.
    FrameSiteConfig sites;
    EXPECT_TRUE(LoadFrameSites(fs::path(PALAVER_STAGE_DIR) / "resource" / "frame_sites.ini", sites,
                               std::to_string(forum.Port())));
    SetFrameSites(sites);

    EmptyTestCache();
    // conf.db with the demo forum's port, an empty data.db, and a holder of their own.
    const fs::path conf = dir / "conf.db";
    // A copy is needed because the port is written into it; the staged file stays as it was.
    // copy_file throws on failure.
    fs::copy_file(fs::path(PALAVER_STAGE_DIR) / "database" / "conf" / "conf.db", conf);
    EXPECT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    {
        // The block closes this connection before the import opens the same file.
        Database db;
        EXPECT_TRUE(db.Open(conf));
        FillSitePortPlaceholder(db, forum.Port());
    }
    ImportBoardMaps(*this, conf, dir / "data.db");
    // The earlier holder is kept so the destructor can put it back.
    m_previous = CLocalDatabase::ReplaceInstance(std::make_unique<CLocalDatabase>());
    EXPECT_TRUE(WriteFileAtomic(TreeFile(), TreeText(*this), 0644, true));

    FrameViewsOptions options;
    options.forum.treeFile = TreeFile();
    options.forum.engine.confDbPath = conf;
    options.forum.engine.dataDbPath = dir / "data.db";
    options.forum.engine.logDir = dir / "log";
    options.forum.engine.cacheDir = TestCacheRoot();
    // A fixed date keeps results independent of the day of the run.
    options.forum.engine.startupDate = StartupDate::FromIsoDate("2026-12-17");
    // Far longer than one wait (1,800,000 ms against the 90,000 of kSlowMs), so the period does
    // not run out during a single wait.
    options.forum.engine.timerPeriod = 30min;
    options.forum.engine.nWorkerCount = 4;
    options.forum.schedulerStartDelay = 0ms;
    options.forum.updateCheck.reset();
    // The callback uses this world, so the frame must go first; viewEnds is declared before frame
    // and outlives it.
    options.forum.onViewDestroyed = [this] { ++viewEnds; };
    frame = std::make_unique<CMainFrame>(TestProfiles(), std::move(options));
    frame->resize(1280, 900);
    frame->show();
    EXPECT_TRUE(WaitFor([&] { return ViewsShown(); }, kSlowMs));
}

MainWindowWorld::~MainWindowWorld()
{
    // The frame goes while the test's database holder and frame sites are still in place, and
    // while its callback can still count.
    frame.reset();
    CLocalDatabase::ReplaceInstance(std::move(m_previous));
    SetFrameSites({});
    Settings().SetAllPreload(false);
}

// extraFields is the inside of a JSON object without its braces: "a": 1 becomes {"a": 1}. A field
// the route already has is replaced.
std::string DemoRouteWith(const std::string& path, const std::string& query, const std::string& extraFields)
{
    Json::Value script;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream stream(ReadFileBytes(fs::path(PALAVER_FIXTURES_DIR) / "demo" / "sites.json").value_or(""));
    EXPECT_TRUE(Json::parseFromStream(reader, stream, &script, &errors)) << errors;
    Json::Value extra;
    std::istringstream extraStream("{" + extraFields + "}");
    EXPECT_TRUE(Json::parseFromStream(reader, extraStream, &extra, &errors)) << errors;
    // Path and query must both match exactly, a missing one counting as empty, and the first match
    // wins. An unreadable script has no routes, so it ends in the failure below.
    for (const Json::Value& route : script["routes"]) {
        if (route.get("path", "").asString() != path || route.get("query", "").asString() != query)
            continue;
        Json::Value copy = route;
        for (const std::string& name : extra.getMemberNames())
            copy[name] = extra[name];
        return Json::writeString(Json::StreamWriterBuilder(), copy);
    }
    ADD_FAILURE() << "no demo route " << path << "?" << query;
    return "{}";
}

} // namespace palaver::test
