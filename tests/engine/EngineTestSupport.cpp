/*
 * Produces HTML list pages from ListRow values, wraps pages in JSON routes for the fake forum, and
 * keeps an engine working on real files in a temporary folder. A test calls MakeEngine, then
 * AddSite and AddBoard, and reads stored results back through CountRows or Text. The constructor
 * installs a message sink and a CLocalDatabase for the whole process and the destructor takes them
 * out again, so two worlds should not be alive at once. AddSite and AddBoard use m_engine
 * unchecked, which is why MakeEngine has to come first.
 */
#include "EngineTestSupport.h"

#include "TopicList.h"
#include "UserDatabases.h"

#include <cstdio>
#include <filesystem>

namespace palaver::test {

std::string ClassicPage(const std::vector<ListRow>& rows)
{
    std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                       "<title>经典论坛</title></head><body><table>\n";
    // Rows keep their given order, and their text goes in unescaped, so a title that holds markup
    // changes the structure of the page.
    for (const ListRow& r : rows)
        page += "<tr class=\"topic\"><td class=\"t\"><a href=\"" + r.url + "\">" + r.title + "</a></td><td class=\"a\">" +
                r.author + "</td><td class=\"r\">" + std::to_string(r.replies) + "</td><td class=\"v\">" +
                std::to_string(r.reads) + "</td><td class=\"d\">" + r.date + "</td></tr>\n";
    return page + "</table></body></html>";
}

std::string ModernPage(const std::vector<ListRow>& rows, const std::string& next)
{
    std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                       "<title>现代社区</title></head><body><ul>\n";
    for (const ListRow& r : rows)
        page += "<li class=\"row\" data-reads=\"" + std::to_string(r.reads) + "\" data-replies=\"" +
                std::to_string(r.replies) + "\"><span class=\"when\">" + r.date + "</span><a class=\"subject\" href=\"" +
                r.url + "\">" + r.title + "</a><em>" + r.author + "</em></li>\n";
    page += "</ul>";
    // A page without this link is the last one of its list.
    if (!next.empty())
        page += "<a class=\"next\" href=\"" + next + "\">下一页</a>";
    return page + "</body></html>";
}

std::string SinglePage(const std::vector<ListRow>& rows)
{
    std::string page = "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gbk\"></HEAD><BODY>\n";
    for (const ListRow& r : rows)
        page += "<div class=\"post\"><a href=\"" + r.url + "\">" + r.title + "</a> by " + r.author + " at " + r.date +
                "</div>\n";
    return page + "</BODY></HTML>";
}

std::vector<ListRow> MakeRows(const std::string& prefix, int n, int firstHour)
{
    std::vector<ListRow> rows;
    for (int i = 1; i <= n; ++i) {
        char date[32];
        // Counting back from firstHour makes row 1 the newest: with 20, row 1 gets 1199 minutes,
        // which is 19:59, and row 61 gets 18:59. n must stay within firstHour * 60, or minutes
        // turns negative.
        const int minutes = firstHour * 60 - i;
        std::snprintf(date, sizeof date, "2010-03-14 %02d:%02d", minutes / 60, minutes % 60);
        rows.push_back({prefix + std::to_string(i) + ".html", "标题 " + prefix + std::to_string(i), "作者" + std::to_string(i),
                        i, i * 10, date});
    }
    return rows;
}

Json::Value PageRoute(const std::string& path, const std::string& body, const std::string& encoding,
                      const std::string& query)
{
    Json::Value route;
    route["path"] = path;
    if (!query.empty())
        route["query"] = query;
    route["body"] = body;
    route["encoding"] = encoding;
    // Only the exact string "gbk" selects the GBK header; other values are announced as UTF-8.
    route["content_type"] = encoding == "gbk" ? "text/html; charset=gbk" : "text/html; charset=utf-8";
    return route;
}

EngineWorld::EngineWorld()
{
    namespace fs = std::filesystem;
    settings = std::make_unique<SettingsStore>(home / "config", home / "cache");
    settings->InitDateStrings();
    sink = std::make_shared<RecordingSink>();
    SetMainWindowSink(sink);

    confPath = home / "conf.db";
    dataPath = home / "data.db";
    // Working on a copy keeps the port written below out of the staged database.
    fs::copy_file(fs::path(PALAVER_STAGE_DIR) / "database" / "conf" / "conf.db", confPath);
    CreateDatabaseFromSchema(dataPath, DataDbSchema());
    {
        Database conf;
        conf.Open(confPath);
        FillSitePortPlaceholder(conf, forum.Port());
    }
    fs::create_directories(home / "cache");

    // The raw pointer is taken before ownership moves away, because DataDb and AddSite go on using
    // the object.
    auto holder = std::make_unique<CLocalDatabase>();
    m_databases = holder.get();
    m_previous = CLocalDatabase::ReplaceInstance(std::move(holder));
}

EngineWorld::~EngineWorld()
{
    // The engine goes first, since it was given a pointer to settings and must not outlive the
    // sink and databases removed here.
    DestroyEngine();
    SetMainWindowSink(nullptr);
    CLocalDatabase::ReplaceInstance(std::move(m_previous));
}

CBoardEngine& EngineWorld::MakeEngine(BoardEngineOptions options)
{
    // Database paths and settings replace whatever the caller passed; the options further down get
    // a default only when left unset.
    options.confDbPath = confPath;
    options.dataDbPath = dataPath;
    if (options.logDir.empty())
        options.logDir = home / "log";
    if (options.cacheDir.empty())
        options.cacheDir = home / "cache";
    options.pSettings = settings.get();
    if (!options.startupDate)
        options.startupDate = StartupDate::FromIsoDate("2010-03-15");
    if (!options.isLoggedIn)
        options.isLoggedIn = [](const std::string&) { return true; };
    // On a second call the new engine is constructed before the old one is destroyed, and
    // references returned earlier then dangle.
    m_engine = std::make_unique<CBoardEngine>(std::move(options));
    return *m_engine;
}

void EngineWorld::DestroyEngine() { m_engine.reset(); }

ForumSiteInfo* EngineWorld::AddSite(int bbs_id)
{
    Query q = m_databases->pConfDB->ExecQuery("SELECT forum_url FROM topic_conf WHERE bbs_id = ?;", {bbs_id});
    auto site = std::make_unique<ForumSiteInfo>();
    site->forum_url = q.GetStringField("forum_url");
    q.Finalize();
    m_engine->LoadSiteConf(*site);
    ForumSiteInfo* added = m_engine->AddSite(std::move(site));
    m_engine->ConnectSite(*added);
    return added;
}

BoardThreadInfo* EngineWorld::AddBoard(ForumSiteInfo* site, int board_id, const std::string& url,
                                       const std::string& cacheName)
{
    auto board = std::make_unique<BoardThreadInfo>();
    board->board_id = board_id;
    board->strBoardUrl = url;
    board->pSite = site;
    board->strCacheName = cacheName;
    // The count is raised here by hand, so site must not be null.
    ++site->nBoardCount;
    return m_engine->AddBoard(std::move(board));
}

int EngineWorld::CountRows(const std::string& where, const DbParams& params)
{
    // The condition becomes part of the SQL text while its values are bound. A failed query gives
    // -1, which keeps it apart from a count of zero.
    const DbScalar n = DataDb().ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE " + where + ";", params);
    return n.ok ? static_cast<int>(n.value) : -1;
}

std::string EngineWorld::Text(const std::string& sql, const DbParams& params, const std::string& column)
{
    Query q = DataDb().ExecQuery(sql, params);
    // A failed query and an empty result give the same marker text. With the default column, the
    // SQL has to name its result "v".
    return q.Ok() && !q.Eof() ? q.GetStringField(column) : std::string("<none>");
}

} // namespace palaver::test
