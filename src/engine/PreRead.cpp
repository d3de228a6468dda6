/*
 * Gathers unread topics into download jobs, plans the next pages of an open topic and writes
 * offline paths and reading positions to topic_cache. A new job is filled with a board's
 * candidates; a later fill adds those still out of date, and once nothing is pending it takes the
 * job off the shared list and hands it to the caller. Cache paths are turned into real ones when
 * read and back into their stored form when written. Links are made absolute before a page item is
 * queued for them.
 */
#include "PreRead.h"

#include "CachePaths.h"
#include "ContentProcess.h"
#include "Database.h"
#include "LocalDatabase.h"
#include "Regex.h"
#include "TopicWorkItems.h"
#include "W3Client.h"
#include "WorkQueue.h"

namespace palaver {

std::list<std::unique_ptr<PreReadJob>> g_lstPreReadJobs;
CSpinCriticalSection g_csPreReadJobs;

bool LoadPreReadCandidates(Database& db, int board_id, PreReadJob& job, bool bOnlyStale)
{
    // The limit applies before the stale test in the loop, so with bOnlyStale fewer than 36 topics
    // may be taken although more rows are stale. In SQL a comparison with NULL is not true, so a
    // row with a NULL flag is left out.
    Query q = db.ExecQuery(
        "SELECT Url, DateTime, Host, LocalName, LocalTime FROM topic_cache "
        "WHERE BoardID = ? AND CareFlag <> 3 AND ReadFlag <> 1 ORDER BY DateTime DESC LIMIT ?;",
        {board_id, kPreReadTopicLimit});
    if (!q.Ok())
        return false;
    for (; !q.Eof(); q.NextRow()) {
        auto topic = std::make_unique<PreReadTopic>();
        topic->Url = q.GetStringField("Url");
        topic->Datetime = q.GetStringField("DateTime");
        topic->Host = q.GetStringField("Host");
        topic->LocalName = RealCachePath(q.GetStringField("LocalName"));
        topic->LocalTime = q.GetStringField("LocalTime");
        // The times are compared as text, not by order: any difference counts as stale, also an
        // empty LocalTime beside a set DateTime.
        if (bOnlyStale && topic->LocalTime == topic->Datetime)
            continue;
        job.queTopics.push_back(std::move(topic));
        ++job.nPending;
    }
    // Asked again because stepping through the rows can fail after a good start.
    return q.Ok();
}

std::unique_ptr<PreReadJob> CBoardEngine::CreatePreReadJob(int board_id)
{
    auto job = std::make_unique<PreReadJob>();
    job->board_id = board_id;
    // No other thread can reach the job yet, so the load runs without the lock. A failed load is
    // not reported: the caller gets a job with the topics loaded so far, perhaps none.
    LoadPreReadCandidates(DataDb(), board_id, *job, false);
    return job;
}

// Returns null when the board has no job or the load failed. Otherwise finished tells who owns the
// result: if it was set, the job has left the list and belongs to the caller; if not, the list
// still owns it and the pointer is only borrowed.
PreReadJob* CBoardEngine::FillPreReadJob(int board_id, std::unique_ptr<PreReadJob>& finished)
{
    // Held across the database read too, so that a work item taking the same lock cannot change
    // nPending between the load and the test below.
    CScopedLock lock(g_csPreReadJobs);
    auto it = g_lstPreReadJobs.begin();
    for (; it != g_lstPreReadJobs.end(); ++it)
        if ((*it)->board_id == board_id)
            break;
    if (it == g_lstPreReadJobs.end())
        return nullptr;
    PreReadJob& job = **it;
    if (!LoadPreReadCandidates(DataDb(), board_id, job, true))
        return nullptr;
    // The count covers topics left from earlier rounds and the stale ones just loaded: with 2
    // unfinished and none loaded it is 2 and the job stays.
    if (job.nPending == 0) {
        // The job must be moved out before the erase, which would otherwise destroy it.
        finished = std::move(*it);
        g_lstPreReadJobs.erase(it);
        return finished.get();
    }
    // The job stays in the list, where the work items find it.
    return &job;
}

void CBoardEngine::WriteLocalPageUpdates(PageUpdateList updates)
{
    if (updates.empty())
        return;
    Database& db = DataDb();
    Transaction transaction(db);
    if (!transaction.Ok())
        return;
    // Prepared once and run for each record. A record that fails does not stop the others, and a
    // Url without a row changes nothing.
    Statement update = db.Prepare("UPDATE topic_cache SET LocalName = ?, LocalTime = ? WHERE Url = ?;");
    for (const auto& record : updates)
        update.Execute({StoredCachePath(record->LocalName), record->LocalTime, record->Url});
    transaction.Commit();
}

void SaveTopicBookmarks(Database& db, BookmarkList bookmarks)
{
    // MarkPostData decides how BookMark is stored: beside empty post data it is plain text and
    // goes in unchanged, otherwise it is treated as a cache path and converted.
    for (const auto& mark : bookmarks)
        db.ExecDML("UPDATE topic_cache SET BookMark = ?, MarkPostData = ? WHERE Url = ?;",
                   {mark->MarkPostData.empty() ? mark->BookMark : StoredCachePath(mark->BookMark), mark->MarkPostData,
                    mark->Url});
}

void SaveTopicBookmarks(BookmarkList bookmarks)
{
    SaveTopicBookmarks(*CLocalDatabase::GetInstance()->pDataDB, std::move(bookmarks));
}

void RewriteRelativeHrefs(std::string& html, const std::string& baseUrl)
{
    // Group 1 runs up to the opening quote, group 2 is the link, group 3 the closing quote and the
    // rest of the tag. A link that holds a colon or starts with "//" or "#" does not match, so
    // whole addresses, script links and anchors stay untouched. Only double-quoted values are
    // seen.
    static const auto pattern = Regex::Compile(R"re((\shref\s*=\s*")((?!//|#)[^:<>"]+)("[^<>]*>))re",
                                               RegexOptions{.caseless = true, .dotAll = true});
    if (!pattern)
        return;
    std::vector<RegexMatch> matches;
    pattern->FindAll(html, matches);
    if (matches.empty())
        return;
    std::string out;
    out.reserve(html.size() + matches.size() * baseUrl.size());
    // End of the last match copied. With matches at 10 to 40 and 60 to 90, the text kept as it is
    // covers 0 to 10, 40 to 60 and 90 to the end.
    size_t at = 0;
    for (const RegexMatch& m : matches) {
        out.append(html, at, m.groups[0].begin - at);
        out += m.Group(1);
        std::string link = m.Str(2);
        ResolveUrl(link, baseUrl);
        out += link;
        out += m.Group(3);
        at = m.groups[0].end;
    }
    out.append(html, at, std::string::npos);
    html = std::move(out);
}

std::string NextPageAddress(const std::string& link, const std::string& pageAddress)
{
    if (IsWholeAddress(link))
        return link;
    const std::string origin = AddressOrigin(pageAddress);
    // Tested before the single slash, which would match as well. Only the scheme and its colon
    // come from the page: "https:" goes before "//b/2.html".
    if (StartsWith(link, "//"))
        return origin.substr(0, origin.find(':') + 1) + link;
    if (StartsWith(link, "/"))
        return origin + link;
    // Relative to the page's folder (its path up to the last "/", the query left out).
    std::string path = pageAddress.substr(origin.size());
    // The query goes first because a slash in it would pass for the folder's end:
    // "/bbs/read.php?u=/a/b" becomes "/bbs/read.php", the folder "/bbs/", and the link "2.html"
    // lands on "/bbs/2.html".
    path = path.substr(0, path.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    return origin + (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + link;
}

std::vector<PagePreDownload> PlanPagePreDownloads(const std::vector<std::string>& links, const OpenTopicPage& page,
                                                  const std::string& strNextToLastHost)
{
    std::vector<PagePreDownload> plan;
    const size_t n = links.size();
    if (n == 0)
        return plan;
    const size_t slash = page.LocalName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : page.LocalName.substr(0, slash + 1);
    // The site's Host may carry a path of its own: links are joined to its scheme and authority.
    const std::string pageAddress = PageAddress(page.Host, page.Url);
    // An empty setting turns the rule off, even for a page whose Host is empty too. The hosts must
    // be equal to the letter, case included.
    const bool nextToLastRule = !strNextToLastHost.empty() && page.Host == strNextToLastHost;
    for (size_t i = 1; i <= n; ++i) {
        const std::string& link = links[i - 1];
        if (link.empty())
            continue;
        PagePreDownload item;
        item.strUrl = NextPageAddress(link, pageAddress);
        item.strHost = page.Host;
        // The position is counted in links, empty entries included: of 5 links the fifth is marked
        // and, under the rule, the fourth as well.
        item.bLastPage = i == n || (nextToLastRule && i + 1 == n);
        item.strFolder = folder;
        plan.push_back(std::move(item));
    }
    return plan;
}

size_t CBoardEngine::QueuePagePreDownloads(const std::vector<std::string>& links, const OpenTopicPage& page,
                                           CContentProcess* pProcess)
{
    if (links.empty())
        return 0;
    // Without a factory of its own the engine queues the topic pages' pre-download items.
    const PagePreDownloadFactory factory =
        m_pagePreDownloadFactory ? m_pagePreDownloadFactory
                                 : [](const PagePreDownload& item, W3Client* pClient, CContentProcess* process) {
                                       return std::unique_ptr<WorkItemBase>(std::make_unique<CPreDownloadWorkItem>(
                                           item.bLastPage, pClient, item.strFolder, process, item.strUrl,
                                           item.strHost));
                                   };
    W3Client* client = GetListClient(page.board_id);
    size_t queued = 0;
    // The queue can turn an item down, so the result may be smaller than the plan. The items of
    // one call share the board's list client.
    for (const PagePreDownload& item : PlanPagePreDownloads(links, page, m_options.roles.strNextToLastHost))
        if (m_pWorkQueue->AddItem(factory(item, client, pProcess)))
            ++queued;
    return queued;
}

} // namespace palaver
