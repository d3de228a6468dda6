// Shutting the engine and the reply thread down while their transfers stall on the fake forum, in
// the program's order (the main window with its engine first, the reply thread after): every
// transfer is cancelled before anything is waited for, so the shutdown is prompt, and nothing a
// stalled thread still holds is freed under it (these tests run under the address sanitizer).

#include "BoardEngine.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "EngineTestSupport.h"
#include "Messages.h"
#include "PreRead.h"
#include "ReplySites.h"
#include "ReplyThread.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace palaver;
using namespace palaver::test;
using namespace std::chrono_literals;

namespace {

// An answer whose headers and first bytes arrive, then nothing for a long while.
Json::Value StalledRoute(const std::string& path)
{
    Json::Value route;
    route["path"] = path;
    route["body_size"] = 5000;
    route["stall_after"] = 10;
    route["stall"] = 15;
    return route;
}

} // namespace

TEST(Shutdown, StalledReaderPreDownloadsAndReplyEndPromptly)
{
    EngineWorld world;
    FakeForum other; // a next page on another server goes through a temporary client
    Json::Value script;
    for (const char* path : {"/classic/forum-50.html", "/classic/thread-50-2-1.html", "/classic/thread-51.html"})
        script["routes"].append(StalledRoute(path));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    Json::Value otherScript;
    otherScript["routes"].append(StalledRoute("/classic/thread-50-3-1.html"));
    ASSERT_TRUE(other.ScriptJson(otherScript));
    world.settings->SetCachePath(world.home / "cache");
    SetCacheSettingsStore(world.settings.get());
    ReplySiteTable sites;
    sites.strMainForum = world.forum.BaseUrl();
    SetReplySites(sites);

    auto process = std::make_unique<CContentProcess>();
    auto replies = std::make_unique<CReplyThread>();
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    BoardThreadInfo* board = world.AddBoard(site, 50, "/classic/forum-50.html");
    engine.Start();

    // A reader, a next page of an open topic, and a reply through the site's client.
    engine.StartBoardThread(*board);
    const std::string folder = world.home / "cache/Classic_b/";
    ASSERT_EQ(engine.QueuePagePreDownloads({"thread-50-2-1.html", other.BaseUrl() + "/classic/thread-50-3-1.html"},
                                           OpenTopicPage{50, folder + "thread-50-1-1.html", "/classic/thread-50-1-1.html",
                                                         site->forum_url},
                                           process.get()),
              2u);
    auto request = std::make_unique<ReplyRequest>();
    request->strHost = world.forum.BaseUrl();
    request->strUrl = "/classic/thread-51.html";
    request->strLocalName = folder + "thread-51.html";
    request->strReplyText = "回复";
    request->pClient = site->pListClient.get();
    ReplyRequest* posted = request.get();
    ASSERT_TRUE(replies->PostRequest(WM_REPLY_POST, std::move(request), process.get()));
    ASSERT_TRUE(WaitFor([&] { return world.forum.Log().size() >= 3 && !other.Log().empty(); }));

    W3Client* siteClient = site->pListClient.get();
    const auto start = std::chrono::steady_clock::now();
    world.DestroyEngine();
    // What still holds the site's client (a page record, a reply request) finds it cancelled.
    W3RequestHandle answer;
    EXPECT_FALSE(siteClient->RequestOnHandle("/classic/forum-50.html", &answer, kRequestGet));
    replies.reset();
    process.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // The reply under way was answered, with its failure.
    bool answered = false;
    for (Message& m : world.sink->TakeAll()) {
        if (m.id != WM_REPLY_RESULT)
            continue;
        answered = true;
        ASSERT_EQ(m.Payload<ReplyRequest>(), posted);
        EXPECT_NE(posted->strResult, kReplySucceeded);
    }
    EXPECT_TRUE(answered);
    SetReplySites(ReplySiteTable{});
    SetCacheSettingsStore(nullptr);
}
