// The topic list's row actions on the real view: opening topics over offline copies in a cache,
// care marks, dropping copies, pre-downloads, and reads and downloads against the fake forum.

#include "TopicViewHarness.h"

#include "ContentProcess.h"
#include "FakeForum.h"
#include "FileUtil.h"
#include "Messages.h"
#include "TopicPageInfo.h"
#include "TopicWorkItems.h"

#include <fstream>
#include <future>
#include <thread>

namespace palaver {
namespace {

namespace fs = std::filesystem;
using test::TopicSpec;
using test::TopicViewHarness;
using test::WaitFor;

constexpr const char* kPlaceholder = "<HTML><HEAD><TITLE>Loading...</TITLE></HEAD></HTML>";
constexpr const char* kGoodPage = "<html><head><title>a topic</title></head><body>the posts</body></html>";
constexpr const char* kWhen = "2010-03-05 12:00:00";

void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path)
{
    return ReadFileBytes(path).value_or("<missing>");
}

TEST(TopicActions, OpeningATopicChecksItsOfflineCopy)
{
    TopicViewHarness h;
    const std::string cache = h.data.CacheText();
    test::TempDir outside;
    const std::string failurePage = NetworkErrorPage("404");

    struct Case
    {
        const char* name;
        TopicSpec topic; // local names relative to the cache unless absolute
        std::vector<std::pair<std::string, std::string>> files; // relative to the cache
        uint32_t message;
        std::string checked;  // the file that must hold the placeholder afterwards ("" none)
        std::string bookMark; // the record's bookmark ("=local" for its local name)
        const char* type;     // the row's type afterwards
        int readFlag;         // the topic table's ReadFlag afterwards
        bool newFolder = false; // the recorded copy cannot be in the cache: a new folder, no posted page
    };
    auto copy = [&](const char* url, const char* local, std::string localTime = kWhen) {
        TopicSpec t;
        t.url = url;
        t.when = kWhen;
        t.localName = local;
        t.localTime = std::move(localTime);
        return t;
    };
    std::vector<Case> cases;
    cases.push_back({"no copy yet",
                     copy("/c1.html", "", ""),
                     {},
                     WM_TOPIC_OPEN_DOWNLOAD,
                     "=local",
                     "",
                     "readed_topic",
                     0});
    cases.push_back({"placeholder",
                     copy("/c2.html", "G2/p.html"),
                     {{"G2/p.html", kPlaceholder}},
                     WM_TOPIC_OPEN_DOWNLOAD,
                     "",
                     "",
                     "readed_topic",
                     0});
    cases.push_back({"failure text",
                     copy("/c3.html", "G3/p.html"),
                     {{"G3/p.html", failurePage}},
                     WM_TOPIC_OPEN_DOWNLOAD,
                     "",
                     "",
                     "readed_topic",
                     0});
    cases.push_back({"good copy",
                     copy("/c4.html", "G4/p.html"),
                     {{"G4/p.html", kGoodPage}},
                     WM_TOPIC_OPEN_CACHED,
                     "",
                     "",
                     "readed_topic",
                     1});
    cases.push_back({"changed topic",
                     copy("/c5.html", "G5/p.html", "2010-01-01 00:00:00"),
                     {{"G5/p.html", kGoodPage}},
                     WM_TOPIC_OPEN_DOWNLOAD,
                     "",
                     "",
                     "readed_topic",
                     0});
    cases.push_back({"copy gone",
                     copy("/c6.html", "G6/p.html"),
                     {},
                     WM_TOPIC_OPEN_DOWNLOAD,
                     "G6/p.html",
                     "",
                     "readed_topic",
                     0});
    {
        TopicSpec t = copy("/c7.html", "G7/p.html");
        t.bookMark = "/c7-1.html";
        t.postData = "a=b&pID=1";
        cases.push_back({"posted page 1",
                         t,
                         {{"G7/p.html", kGoodPage}},
                         WM_TOPIC_OPEN_CACHED,
                         "",
                         "=local",
                         "readed_topic",
                         1});
        t = copy("/c8.html", "G8/p.html");
        t.bookMark = "/c8-7.html";
        t.postData = "a=b&pID=7";
        cases.push_back({"posted page 7",
                         t,
                         {{"G8/p.html", kPlaceholder}, {"G8/p_7.htm", kGoodPage}},
                         WM_TOPIC_OPEN_CACHED,
                         "",
                         "G8/p_7.htm",
                         "readed_topic",
                         1});
        t = copy("/c9.html", "G9/p.html");
        t.bookMark = "/c9-7.html";
        t.postData = "pID=7";
        cases.push_back({"posted page 7 missing",
                         t,
                         {{"G9/p.html", kGoodPage}},
                         WM_TOPIC_OPEN_DOWNLOAD,
                         "G9/p_7.htm",
                         "G9/p_7.htm",
                         "readed_topic",
                         0});
        t = copy("/c10.html", "G10/p.html");
        t.bookMark = "/thread-10-2-1.html";
        cases.push_back({"bookmarked address",
                         t,
                         {{"G10/p.html", kPlaceholder}, {"G10/thread-10-2-1.html", kGoodPage}},
                         WM_TOPIC_OPEN_CACHED,
                         "",
                         "/thread-10-2-1.html",
                         "readed_topic",
                         1});
        t = copy("/c11.html", "G11/p.html");
        t.bookMark = "/thread-11-2-1.html";
        cases.push_back({"bookmarked address loading",
                         t,
                         {{"G11/p.html", kGoodPage}, {"G11/thread-11-2-1.html", kPlaceholder}},
                         WM_TOPIC_OPEN_DOWNLOAD,
                         "",
                         "/thread-11-2-1.html",
                         "readed_topic",
                         0});
        t = copy("/c12.html", "G12/p.html");
        t.care = 1;
        cases.push_back(
            {"favourite", t, {{"G12/p.html", kGoodPage}}, WM_TOPIC_OPEN_CACHED, "", "", "favorite", 0});
        t = copy("/c13.html", "G13/p.html");
        t.read = 2;
        cases.push_back(
            {"new reply", t, {{"G13/p.html", kGoodPage}}, WM_TOPIC_OPEN_CACHED, "", "", "readed_topic", 1});
        t = copy("/c14.html", "");
        t.localName = outside.Path() + "/G14/p.html";
        cases.push_back({"copy outside the cache", t, {}, WM_TOPIC_OPEN_DOWNLOAD, "=local", "", "readed_topic", 0, true});
        // A good page that the cache cannot show: through a folder that is a link leading out, or
        // by a way out of the cache.
        Write(outside.Path() + "/L15/p.html", kGoodPage);
        fs::create_symlink(outside.Path() + "/L15", cache + "L15");
        cases.push_back({"copy through a linked folder", copy("/c15.html", "L15/p.html"), {}, WM_TOPIC_OPEN_DOWNLOAD,
                         "=local", "", "readed_topic", 0, true});
        t = copy("/c16.html", "");
        t.localName = cache + "../G16/p.html";
        t.bookMark = "/c16-7.html";
        t.postData = "pID=7";
        cases.push_back({"copy by a way out, with a posted page", t, {}, WM_TOPIC_OPEN_DOWNLOAD, "=local", "",
                         "readed_topic", 0, true});
    }

    std::vector<TopicSpec> topics;
    for (Case& c : cases) {
        if (!c.topic.localName.empty() && c.topic.localName[0] != '/')
            c.topic.localName = cache + c.topic.localName;
        for (const auto& [file, bytes] : c.files)
            Write(cache + file, bytes);
        topics.push_back(c.topic);
    }
    ASSERT_TRUE(h.data.Insert(topics));
    ASSERT_TRUE(h.Show(1));
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());
    h.Take();

    for (const Case& c : cases) {
        const std::string url = c.topic.url;
        h.view->OpenTopic(url, false);
        std::vector<Message> sent = h.Take();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].id, c.message) << c.name << ": " << MessageName(sent[0].id);
        EXPECT_EQ(sent[0].lParam, reinterpret_cast<intptr_t>(h.view->ContentProcess()));
        std::unique_ptr<TopicPageInfo> record = sent[0].Take<TopicPageInfo>();
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->strUrl, url);
        EXPECT_EQ(record->strHost, c.topic.host);
        EXPECT_EQ(record->strAuthor, c.topic.author);
        EXPECT_EQ(record->strDatetime, kWhen);
        EXPECT_EQ(record->nBoardId, 1);
        EXPECT_EQ(record->nTabIndex, -1);
        EXPECT_EQ(record->strPostData, c.newFolder ? "" : c.topic.postData) << c.name;
        if (c.topic.localName.empty() || c.newFolder) {
            EXPECT_EQ(record->strLocalName.rfind(cache + "Board One/", 0), 0u) << record->strLocalName;
            EXPECT_TRUE(record->strLocalName.ends_with(url)) << record->strLocalName;
        } else {
            EXPECT_EQ(record->strLocalName, c.topic.localName) << c.name;
        }
        const std::string bookMark = c.bookMark == "=local"          ? record->strLocalName
                                     : c.bookMark.rfind("G", 0) == 0 ? cache + c.bookMark
                                                                     : c.bookMark;
        EXPECT_EQ(record->strBookMark, bookMark) << c.name;
        if (!c.checked.empty()) {
            const std::string file = c.checked == "=local" ? record->strLocalName : cache + c.checked;
            EXPECT_EQ(Read(file), kPlaceholder) << c.name << ": " << file;
        }
        for (const auto& [file, bytes] : c.files)
            EXPECT_EQ(Read(cache + file), bytes) << c.name << ": an existing copy is never overwritten here";

        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(h.RowAttr(url, "type"), c.type) << c.name;
        EXPECT_EQ(h.RowAttr(url, "1:local"), record->strLocalName) << c.name;
        EXPECT_EQ(h.RowAttr(url, "5:local_time"), kWhen) << c.name << ": the copy stands for the listed date";
        h.view->WaitForStoreWrites();
        EXPECT_EQ(h.data.Int("SELECT ReadFlag FROM topic_cache WHERE Url = ?;", {url}), c.readFlag) << c.name;
    }
    EXPECT_FALSE(fs::exists(outside.Path() + "/G14")) << "nothing is written outside the cache";
    EXPECT_EQ(Read(outside.Path() + "/L15/p.html"), kGoodPage);

    // With the same-tab setting on, the same-tab message.
    h.data.settings.SetSameTabOpen(true);
    h.view->OpenTopic("/c4.html", false);
    EXPECT_EQ(h.Take().at(0).id, WM_TOPIC_OPEN_CACHED_SAMETAB);
    h.view->OpenTopic("/not-on-the-page", false);
    EXPECT_TRUE(h.Take().empty());
}

TEST(TopicActions, MarksAndResetsActOnTheCheckedRows)
{
    TopicViewHarness h;
    const std::string cache = h.data.CacheText();
    test::TempDir outside;
    Write(cache + "Board One/GA/p.html", kGoodPage);
    Write(cache + "Board One/GA/pics/1.jpg", "jpg");
    Write(cache + "Board One/GB/p.html", kGoodPage);
    Write(cache + "Board One/GC/p.html", kGoodPage);
    Write(outside.Path() + "/GO/p.html", kGoodPage);
    Write(cache + "loose.html", kGoodPage);
    ASSERT_TRUE(h.data.Insert({
        {.url = "/a",
         .read = 2,
         .care = 1,
         .when = "2010-03-05 12:00:09",
         .localName = cache + "Board One/GA/p.html",
         .localTime = "2010-03-01",
         .bookMark = "/a-2",
         .postData = "pID=2"},
        {.url = "/b", .read = 1, .when = "2010-03-05 12:00:08", .localName = cache + "Board One/GB/p.html"},
        {.url = "/c", .read = 1, .when = "2010-03-05 12:00:07", .localName = cache + "Board One/GC/p.html"},
        {.url = "/o", .read = 1, .when = "2010-03-05 12:00:06", .localName = outside.Path() + "/GO/p.html"},
        {.url = "/r", .read = 1, .when = "2010-03-05 12:00:05", .localName = cache + "loose.html"},
        {.url = "/n", .when = "2010-03-05 12:00:04"},
    }));
    ASSERT_TRUE(h.Show(1));
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());

    // Favourite on a favourite (with a reply) undoes it; on a plain row it marks it.
    h.CheckRows({"/a", "/n"});
    h.MenuItem("/a", QStringLiteral("#i1"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.RowAttr("/a", "type"), "new_reply");
    EXPECT_EQ(h.RowAttr("/n", "type"), "favorite");
    h.view->WaitForStoreWrites();
    EXPECT_EQ(h.data.Int("SELECT CareFlag FROM topic_cache WHERE Url = '/a';"), 0);
    EXPECT_EQ(h.data.Int("SELECT CareFlag FROM topic_cache WHERE Url = '/n';"), 1);
    EXPECT_EQ(ReportInterface().ModuleCount(18), 1);
    h.MenuItem("/n", QStringLiteral("#i3"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.RowAttr("/n", "type"), "ignore");
    EXPECT_EQ(h.RowAttr("/a", "type"), "ignore") << "the secondary button on a checked row keeps the checks";
    h.view->WaitForStoreWrites();
    EXPECT_EQ(h.data.Int("SELECT CareFlag FROM topic_cache WHERE Url = '/a';"), 3);

    // Reset: copies inside the cache go, with their folder; a folder whose download is queued, a
    // folder outside the cache and the cache folder itself stay.
    CBusyCacheFolders::Hold busy = h.view->BusyFolders().HoldPageFolder(cache + "Board One/GC/p.html");
    h.PressRow("/n", 0, true); // only /a checked now
    h.CheckRows({"/b", "/c", "/o", "/r"});
    h.MenuItem("/a", QStringLiteral("#topic_reset"));
    ASSERT_TRUE(h.Settle());
    h.view->WaitForStoreWrites();
    EXPECT_EQ(ReportInterface().ModuleCount(19), 1);
    EXPECT_FALSE(fs::exists(cache + "Board One/GA")) << "the copy and its pictures are gone";
    EXPECT_FALSE(fs::exists(cache + "Board One/GB"));
    EXPECT_TRUE(fs::exists(cache + "Board One")) << "the board's folder stays";
    EXPECT_EQ(Read(cache + "Board One/GC/p.html"), kGoodPage) << "a copy being downloaded stays";
    EXPECT_EQ(Read(outside.Path() + "/GO/p.html"), kGoodPage) << "nothing outside the cache is deleted";
    EXPECT_EQ(Read(cache + "loose.html"), kGoodPage) << "the cache folder itself is never deleted";

    struct After
    {
        const char* url;
        const char* type;
        const char* readFlag;
        bool copyKept;
    };
    for (const After a : {After{"/a", "ignore", "new", false}, After{"/b", "new_topic", "new", false},
                          After{"/c", "readed_topic", "old", true}, After{"/o", "new_topic", "new", false}}) {
        EXPECT_EQ(h.RowAttr(a.url, "type"), a.type) << a.url;
        EXPECT_EQ(h.RowAttr(a.url, "read_flag"), a.readFlag) << a.url;
        EXPECT_EQ(h.RowAttr(a.url, "1:local").empty(), !a.copyKept) << a.url;
        EXPECT_EQ(h.data.Text("SELECT LocalName FROM topic_cache WHERE Url = ?;", {a.url}).empty(),
                  !a.copyKept)
            << a.url;
    }
    EXPECT_EQ(h.RowAttr("/a", "1:book_mark"), "");
    EXPECT_EQ(h.RowAttr("/a", "1:post_data"), "");
    EXPECT_EQ(h.RowAttr("/a", "5:local_time"), "");
    EXPECT_EQ(h.data.Int("SELECT ReadFlag FROM topic_cache WHERE Url = '/b';"), 0);
    busy.Release();
    EXPECT_FALSE(h.view->BusyFolders().IsBusy(cache + "Board One/GC"));
}

// Marks set just before the list goes are kept: a favourite and a read mark asked for while a list
// load waits on the database are written when the view is destroyed, though the load is dropped.
TEST(TopicActions, MarksAskedForBeforeTheViewGoesReachTheDatabase)
{
    TopicViewHarness h;
    const std::string cache = h.data.CacheText();
    Write(cache + "Board One/GR/p.html", kGoodPage);
    ASSERT_TRUE(h.data.Insert({
        {.url = "/m", .when = "2010-03-05 12:00:09"},
        {.url = "/r", .when = kWhen, .localName = cache + "Board One/GR/p.html", .localTime = kWhen},
    }));
    ASSERT_TRUE(h.Show(1));
    h.view->ApplyView(TopicViewKind::AllTopic); // the list a reload of the length counts
    ASSERT_TRUE(h.Settle());

    // Another user of the connection holds it, so the list's next load waits behind it.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        Transaction transaction(h.data.db);
        held.set_value();
        release.get_future().wait();
        transaction.Commit();
    });
    held.get_future().wait();
    h.view->ReloadWithPaging(); // the rows stay while the list's length is counted again

    h.MenuItem("/m", QStringLiteral("#i1"));
    h.PressRow("/m", 0, true); // only /r is clicked now
    h.PressRow("/r");
    ASSERT_EQ(h.RowAttr("/m", "type"), "favorite");
    ASSERT_EQ(h.RowAttr("/r", "type"), "readed_topic");

    // The database comes free only once the view is being taken down.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.set_value();
    });
    h.view.reset();
    releaser.join();
    holder.join();
    EXPECT_EQ(h.data.Int("SELECT CareFlag FROM topic_cache WHERE Url = '/m';"), 1);
    EXPECT_EQ(h.data.Int("SELECT ReadFlag FROM topic_cache WHERE Url = '/r';"), 1);
}

TEST(TopicActions, PagesPreDownloadOnceAndCheckedRowsOnRequest)
{
    TopicViewHarness h;
    const std::string cache = h.data.CacheText();
    h.data.settings.SetTopicNumText("3");
    ASSERT_TRUE(h.data.Insert({
        {.url = "/p1new", .board = 2, .when = "2010-03-05 12:00:09"},
        {.url = "/p1reply",
         .board = 2,
         .read = 2,
         .when = "2010-03-05 12:00:08",
         .localName = cache + "Board Two/G/r.html"},
        {.url = "/p1read",
         .board = 2,
         .read = 1,
         .when = "2010-03-05 12:00:07",
         .localName = cache + "Board Two/H/r.html"},
        {.url = "/p2new", .board = 2, .when = "2010-03-05 12:00:06"},
    }));
    int downloads = 0;
    h.sink.SetSendHandler([&](Message& m) {
        downloads += m.id == WM_DOWNLOAD_TOPICS;
        return 0;
    });
    ASSERT_TRUE(h.view->ShowBoard(2)); // marked for pre-reading
    ASSERT_TRUE(h.Settle());
    h.view->ApplyView(TopicViewKind::AllTopic);
    ASSERT_TRUE(h.Settle());

    h.view->PreDownloadPage(1);
    EXPECT_EQ(downloads, 1);
    std::list<PreDownloadRequest> requests = h.view->TakePendingDownloads();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.front().strUrl, "/p1new");
    EXPECT_EQ(requests.front().strRowType, "new_topic");
    EXPECT_EQ(requests.front().nPage, 1);
    EXPECT_EQ(requests.front().strLocalName.rfind(cache + "Board Two/", 0), 0u);
    EXPECT_EQ(requests.back().strUrl, "/p1reply");
    EXPECT_EQ(requests.back().strLocalName, cache + "Board Two/G/r.html");
    EXPECT_EQ(requests.back().strRowType, "new_reply");
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.RowAttr("/p1new", "type"), "loading");
    EXPECT_EQ(h.RowAttr("/p1new", "1:local"), requests.front().strLocalName);
    EXPECT_EQ(h.RowAttr("/p1read", "type"), "readed_topic");

    h.view->PreDownloadPage(1);
    EXPECT_EQ(downloads, 1) << "a page pre-downloads once";
    EXPECT_TRUE(h.view->PendingDownloads().empty());

    // Paging to page 2 pre-downloads it; back on page 1 nothing more.
    h.ClickId(QStringLiteral("next_page"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(h.view->TakePendingDownloads().front().nPage, 2);
    h.ClickId(QStringLiteral("first_page"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(h.view->PagePreloaded(), (std::vector<bool>{true, true}));

    // A recount starts over.
    h.view->ReloadCurrentList();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.view->PagePreloaded(), (std::vector<bool>{false, false}));

    // Without the board's pre-read mark or the setting nothing is queued, and the page counts as done.
    h.view->SetBoard(2, false);
    h.view->PreDownloadPage(1);
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(h.view->PagePreloaded()[0], true);

    // The checked rows on request: a loading row gets no second request.
    h.CheckRows({"/p1new", "/p1read"});
    h.MenuItem("/p1new", QStringLiteral("#topic_download"));
    EXPECT_EQ(downloads, 3);
    requests = h.view->TakePendingDownloads();
    ASSERT_EQ(requests.size(), 1u) << "a read row with a copy is not pre-downloaded";
    EXPECT_EQ(requests.front().strUrl, "/p1new");
    h.MenuItem("/p1new", QStringLiteral("#topic_download"));
    EXPECT_EQ(downloads, 3) << "nothing new to download, nothing sent";

    // The main window gives the type back when the download is done, while the page is shown.
    ASSERT_TRUE(h.Settle());
    h.view->RestoreRowType("/p1new", "new_topic");
    h.view->RestoreRowType("/p1read", "new_topic"); // not loading: stays
    h.view->SetRowBookmark("/p1read", "/p1read-3", "pID=3");
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.RowAttr("/p1new", "type"), "new_topic");
    EXPECT_EQ(h.RowAttr("/p1read", "type"), "readed_topic");
    EXPECT_EQ(h.RowAttr("/p1read", "1:book_mark"), "/p1read-3");
    EXPECT_EQ(h.RowAttr("/p1read", "1:post_data"), "pID=3");
}

// The main window asks for page 1's pre-download when a board's first page was read, and then
// reloads the list. The board's stored list may arrive before that read or after it (ShowBoard
// loads it off the user-interface thread): either way the rows of page 1 are pre-downloaded once,
// and the busy mask comes down once the rows are there.
TEST(TopicActions, APagesPreDownloadAskedWhileItsListLoadsRunsOnItsRows)
{
    struct Order
    {
        const char* name;
        bool bListFirst;
    };
    for (const Order order : {Order{"list, then read", true}, Order{"read, then list", false}}) {
        SCOPED_TRACE(order.name);
        TopicViewHarness h;
        ASSERT_TRUE(h.data.Insert({
            {.url = "/new1", .board = 2, .when = "2010-03-05 12:00:09"},
            {.url = "/new2", .board = 2, .when = "2010-03-05 12:00:08"},
            {.url = "/read", .board = 2, .read = 1, .when = "2010-03-05 12:00:07",
             .localName = h.data.CacheText() + "Board Two/H/r.html"},
        }));
        int downloads = 0;
        h.sink.SetSendHandler([&](Message& m) {
            downloads += m.id == WM_DOWNLOAD_TOPICS;
            return 0;
        });
        ASSERT_TRUE(h.view->ShowBoard(2)); // marked for pre-reading
        if (order.bListFirst)
            ASSERT_TRUE(h.Settle());
        else
            ASSERT_TRUE(h.view->IsListLoading());
        // The board's first page read (the main window's order).
        h.view->PreDownloadPage(1);
        h.view->ReloadCurrentList();
        ASSERT_TRUE(h.Settle());

        EXPECT_EQ(downloads, 1);
        std::vector<std::string> urls;
        for (const PreDownloadRequest& request : h.view->TakePendingDownloads()) {
            urls.push_back(request.strUrl);
            EXPECT_EQ(request.nPage, 1);
        }
        EXPECT_EQ(urls, (std::vector<std::string>{"/new1", "/new2"}));
        if (!order.bListFirst) {
            // Run on the reloaded list's rows: they show their downloads.
            EXPECT_EQ(h.RowAttr("/new1", "type"), "loading");
            EXPECT_EQ(h.view->PagePreloaded(), std::vector<bool>{true});
        }
        EXPECT_EQ(h.JsStr(QStringLiteral("getComputedStyle(document.getElementById('layer_mask')).display")), "none");
    }

    // A pre-download asked for one board's list is not run on the next board's.
    TopicViewHarness h;
    ASSERT_TRUE(h.data.Insert({{.url = "/two", .board = 2, .when = kWhen}, {.url = "/one", .board = 1, .when = kWhen}}));
    int downloads = 0;
    h.sink.SetSendHandler([&](Message& m) {
        downloads += m.id == WM_DOWNLOAD_TOPICS;
        return 0;
    });
    h.data.settings.SetAllPreload(true); // board 1 would pre-download too
    ASSERT_TRUE(h.view->ShowBoard(2));
    h.view->PreDownloadPage(1);
    ASSERT_TRUE(h.view->ShowBoard(1));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(h.view->PagePreloaded(), std::vector<bool>{false});

    // The mask a failed read takes down while the list loads comes down with the rows.
    ASSERT_TRUE(h.view->ShowBoard(1));
    h.view->HideBusyMask();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.ModelUrls(), std::vector<std::string>{"/one"});
    EXPECT_EQ(h.JsStr(QStringLiteral("getComputedStyle(document.getElementById('layer_mask')).display")), "none");
}

// The whole road of a download against the fake forum, with the test in the main window's place: an
// opened topic is read on the view's work queue, a pre-download comes back as WM_TOPIC_DOWNLOADED,
// and a copy is never dropped while its download is queued.
TEST(TopicActions, DownloadsRunOnTheViewsQueueAndHoldTheirFolders)
{
    test::FakeForum forum;
    ASSERT_TRUE(forum.Running());
    Json::Value script;
    Json::Value page;
    page["path"] = "/t/read.html";
    page["body"] = "<html><head><title>read me</title></head><body>posts</body></html>";
    script["routes"].append(page);
    Json::Value slow;
    slow["path"] = "/t/slow.html";
    slow["delay"] = 1.5;
    slow["body"] = "<html><head><title>slow</title></head><body>slow posts</body></html>";
    script["routes"].append(slow);
    ASSERT_TRUE(forum.ScriptJson(script));

    TopicViewHarness h;
    auto mainWindow = std::make_shared<RecordingSink>();
    SetMainWindowSink(mainWindow);
    ASSERT_TRUE(
        h.data.Insert({{.url = "/t/read.html", .when = "2010-03-05 12:00:09", .host = forum.BaseUrl()},
                       {.url = "/t/slow.html", .when = "2010-03-05 12:00:08", .host = forum.BaseUrl()}}));
    // As the main window does: an opened topic's copy is read on the view's queue.
    h.sink.SetSendHandler([&](Message& m) {
        if (m.id == WM_TOPIC_OPEN_DOWNLOAD)
            if (const TopicPageInfo* record = m.Payload<TopicPageInfo>())
                h.view->QueueReadWorkItem(std::make_unique<TopicPageInfo>(*record), 0);
        return 0;
    });
    ASSERT_TRUE(h.Show(1));

    h.view->OpenTopic("/t/read.html", false);
    ASSERT_TRUE(mainWindow->WaitForId(WM_TOPIC_REFRESH_TAB, std::chrono::seconds(20)));
    std::vector<Message> posted = mainWindow->TakeAll();
    const TopicPageInfo* done = posted.at(0).Payload<TopicPageInfo>();
    ASSERT_NE(done, nullptr);
    EXPECT_NE(Read(done->strLocalName).find("posts"), std::string::npos) << "the placeholder was replaced";
    EXPECT_EQ(done->strLocalName, h.view->Rows().Find("/t/read.html")->strLocal);

    // A pre-download queued (as the main window queues it) holds its folder until it has run.
    h.CheckRows({"/t/slow.html"});
    h.MenuItem("/t/slow.html", QStringLiteral("#topic_download"));
    std::list<PreDownloadRequest> requests = h.view->TakePendingDownloads();
    ASSERT_EQ(requests.size(), 1u);
    const PreDownloadRequest request = requests.front();
    h.view->WorkQueue().AddItem(h.view->HoldTopicFolder(
        std::make_unique<CPreDownloadWorkItem2>(nullptr, h.view->ContentProcess(), request),
        request.strLocalName));
    const std::string folder = PageFolderOf(request.strLocalName);
    EXPECT_TRUE(h.view->BusyFolders().IsBusy(folder));
    // The row shows "loading" and keeps its copy through a reset.
    h.MenuItem("/t/slow.html", QStringLiteral("#topic_reset"));
    h.view->WaitForStoreWrites();
    EXPECT_EQ(h.view->Rows().Find("/t/slow.html")->strLocal, request.strLocalName);

    ASSERT_TRUE(mainWindow->WaitForId(WM_TOPIC_DOWNLOADED, std::chrono::seconds(20)));
    posted = mainWindow->TakeAll();
    const PreDownloadRequest* back = posted.at(0).Payload<PreDownloadRequest>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->strRowType, "new_topic");
    EXPECT_TRUE(WaitFor([&] { return !h.view->BusyFolders().IsBusy(folder); }));
    EXPECT_NE(Read(request.strLocalName).find("slow posts"), std::string::npos);
    h.view->RestoreRowType(back->strUrl, back->strRowType);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(h.RowAttr("/t/slow.html", "type"), "new_topic");

    // Now the copy can go.
    h.MenuItem("/t/slow.html", QStringLiteral("#topic_reset"));
    h.view->WaitForStoreWrites();
    EXPECT_FALSE(fs::exists(folder));
    SetMainWindowSink(nullptr);
}

// A topic opened again while the read of its first opening is on its way (a double click) is read
// once; once that read has ended, opening it again goes by what it left: a good copy is shown as it
// is, a failed one is read again.
TEST(TopicActions, ATopicOpenedTwiceWhileItsReadIsOnItsWayIsReadOnce)
{
    test::FakeForum forum;
    ASSERT_TRUE(forum.Running());
    // Both answer after a while, so that the second opening comes while the first one's read waits.
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/t/slow.html","delay":1.0,"body":"<html><head><title>slow</title></head><body>slow posts</body></html>"},
        {"path":"/t/gone.html","delay":1.0,"status":404}]})"));

    TopicViewHarness h;
    auto mainWindow = std::make_shared<RecordingSink>();
    SetMainWindowSink(mainWindow);
    ASSERT_TRUE(h.data.Insert({{.url = "/t/slow.html", .when = kWhen, .host = forum.BaseUrl()},
                               {.url = "/t/gone.html", .when = kWhen, .host = forum.BaseUrl()}}));
    std::vector<uint32_t> sent;
    h.sink.SetSendHandler([&](Message& m) {
        sent.push_back(m.id);
        if (m.id == WM_TOPIC_OPEN_DOWNLOAD)
            if (const TopicPageInfo* record = m.Payload<TopicPageInfo>())
                h.view->QueueReadWorkItem(std::make_unique<TopicPageInfo>(*record), 0);
        return 0;
    });
    ASSERT_TRUE(h.Show(1));
    auto readsEnded = [&](const std::string& url) {
        const std::string folder = PageFolderOf(h.view->Rows().Find(url)->strLocal);
        return WaitFor([&] { return !h.view->BusyFolders().IsBusy(folder); });
    };

    for (const char* url : {"/t/slow.html", "/t/gone.html"}) {
        h.view->OpenTopic(url, false);
        h.view->OpenTopic(url, false);
        ASSERT_TRUE(readsEnded(url)) << url;
        EXPECT_EQ(forum.Log(url).size(), 1u) << url;
    }
    EXPECT_EQ(mainWindow->CountOf(WM_TOPIC_REFRESH_TAB), 2u) << "one refresh of each topic's tab";

    // Read: the good copy is shown; the failed one is asked for again.
    sent.clear();
    h.view->OpenTopic("/t/slow.html", false);
    h.view->OpenTopic("/t/gone.html", false);
    EXPECT_EQ(sent, (std::vector<uint32_t>{WM_TOPIC_OPEN_CACHED, WM_TOPIC_OPEN_DOWNLOAD}));
    ASSERT_TRUE(readsEnded("/t/gone.html"));
    EXPECT_EQ(forum.Log("/t/slow.html").size(), 1u);
    EXPECT_EQ(forum.Log("/t/gone.html").size(), 2u);
    SetMainWindowSink(nullptr);
}

} // namespace
} // namespace palaver
