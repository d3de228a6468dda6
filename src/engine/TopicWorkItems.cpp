/*
 * Fetches topic pages as work items, stores them as offline pages and tells the main window by
 * message. A stored copy is recorded either straight in the topic cache or, for a board pre-read,
 * in the shared job list under g_csPreReadJobs. Records and requests move into their messages, so
 * texts needed afterwards are copied out first. Clients and the CContentProcess are plain borrowed
 * pointers that have to stay valid while the items run.
 */
#include "TopicWorkItems.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "MessageSink.h"
#include "Messages.h"
#include "TopicCacheStatements.h"
#include "W3Client.h"

#include <sys/stat.h>

namespace palaver {

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PostRecord(uint32_t id, std::unique_ptr<TopicPageInfo> record, CContentProcess* process)
{
    PostToMainWindow(Message::With(id, std::move(record), 0, reinterpret_cast<intptr_t>(process)));
}

} // namespace

// ---- CReadWorkItem -----------------------------------------------------------------------------

CReadWorkItem::CReadWorkItem(std::unique_ptr<TopicPageInfo> record, CContentProcess* process, int mode)
    : pRecord(std::move(record)), pContentProcess(process), nMode(mode)
{
}

void CReadWorkItem::Discard()
{
    pRecord.reset();
}

void CReadWorkItem::Execute(int)
{
    if (!pRecord || !pContentProcess)
        return;
    TopicPageInfo& record = *pRecord;
    CContentProcess& process = *pContentProcess;

    if (nMode != 0) {
        if (!record.strPostData.empty())
            PostTopicPage(process, record.pPageClient, record);
        else
            DownloadTopicPage(record.strHost, record.strUrl, process, record.pPageClient, record.strLocalName, false);
        PostRecord(WM_TOPIC_OPEN_LOCAL, std::move(pRecord), pContentProcess);
        return;
    }

    bool bSaved = false;
    if (record.strLocalName.empty()) {
        NewFolderRead read = ReadTopicIntoNewFolder(record.pPageClient, record.strHost, process, record.strUrl);
        record.strLocalName = read.strPath;
        bSaved = read.bSaved;
    } else if (record.strBookMark.empty()) {
        bSaved = DownloadTopicPage(record.strHost, record.strUrl, process, record.pPageClient, record.strLocalName,
                                   false);
    } else if (!record.strPostData.empty()) {
        bSaved = PostTopicPage(process, record.pPageClient, record);
    } else {
        // The bookmarked page is stored beside the first one under its own name: "/c/12/a.html"
        // gives the folder "/c/12/". strLocalName is left as it is, so the record goes on naming
        // the original file.
        const size_t slash = record.strLocalName.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : record.strLocalName.substr(0, slash + 1);
        const std::string file = folder + UrlToLocalPageName(record.strBookMark);
        bSaved = DownloadTopicPage(record.strHost, record.strBookMark, process, record.pPageClient, file, false);
    }

    // PostRecord moves the record away, after which record refers to an object the main window
    // owns and may already have freed. The three texts are copied for the database write that
    // follows.
    const std::string url = record.strUrl;
    const std::string localName = record.strLocalName;
    const std::string datetime = record.strDatetime;
    PostRecord(WM_TOPIC_REFRESH_TAB, std::move(pRecord), pContentProcess);
    if (bSaved)
        MarkTopicSaved(url, localName, datetime);
}

// ---- CPreDownloadWorkItem ----------------------------------------------------------------------

CPreDownloadWorkItem::CPreDownloadWorkItem(bool lastPage, W3Client* client, std::string folder,
                                           CContentProcess* process, std::string url, std::string host)
    : bLastPage(lastPage), pClient(client), strFolder(std::move(folder)), pContentProcess(process),
      strUrl(std::move(url)), strHost(std::move(host))
{
}

void CPreDownloadWorkItem::Execute(int)
{
    if (!pContentProcess || strUrl.size() <= 10)
        return;
    const size_t slash = strUrl.find('/', 10);
    if (slash == std::string::npos)
        return;
    const std::string origin = strUrl.substr(0, slash);
    const std::string url = strUrl.substr(slash);
    // The site's Host may carry a path; its rule is found by that Host, not by the bare server.
    const bool onSite = !strHost.empty() && ServerAddress(strHost) == ServerAddress(strUrl);
    const std::string& host = onSite ? strHost : origin;
    const std::string file = strFolder + UrlToLocalPageName(url);
    const bool exists = FileExists(file);
    if (bLastPage) {
        // A file already recorded as the last page is kept. An existing file without that record
        // is fetched again and then recorded.
        if (exists && !IsLastPageNameFree(file))
            return;
        if (DownloadTopicPage(host, url, *pContentProcess, pClient, file, false))
            SetLastPageName(file);
        return;
    }
    // True from ClearLastPageName means the file was stored while it was the last page and may
    // have gained posts since, so it is fetched once more. Other existing files are kept.
    if (exists && !ClearLastPageName(file))
        return;
    DownloadTopicPage(host, url, *pContentProcess, pClient, file, false);
}

// ---- CPreDownloadWorkItem2 ---------------------------------------------------------------------

CPreDownloadWorkItem2::CPreDownloadWorkItem2(W3Client* client, CContentProcess* process,
                                             const PreDownloadRequest& request)
    : pClient(client), pContentProcess(process), pRequest(std::make_unique<PreDownloadRequest>(request))
{
}

void CPreDownloadWorkItem2::Discard()
{
    pRequest.reset();
}

void CPreDownloadWorkItem2::Execute(int)
{
    if (!pRequest)
        return;
    PreDownloadRequest& request = *pRequest;
    // An existing file is neither fetched nor recorded again. SetTopicLocalPage leaves the read
    // flag alone, so a topic downloaded in advance is not marked as read. The message goes out in
    // either case, and moving pRequest into it ends the use of request.
    if (pContentProcess && !FileExists(request.strLocalName) &&
        DownloadTopicPage(request.strHost, request.strUrl, *pContentProcess, pClient, request.strLocalName, true))
        SetTopicLocalPage(request.strUrl, request.strLocalName, request.strLocalTime);
    PostToMainWindow(Message::With(WM_TOPIC_DOWNLOADED, std::move(pRequest)));
}

// ---- CPreDownloadWorkItem3 ---------------------------------------------------------------------

CPreDownloadWorkItem3::CPreDownloadWorkItem3(W3Client* client, CContentProcess* process, std::string url,
                                             std::string datetime, std::string host, std::string localName,
                                             std::string localTime, std::string cacheName, int boardId)
    : pClient(client), pContentProcess(process), strUrl(std::move(url)), strDatetime(std::move(datetime)),
      strHost(std::move(host)), strLocalName(std::move(localName)), strLocalTime(std::move(localTime)),
      strCacheName(std::move(cacheName)), nBoardId(boardId)
{
}

CPreDownloadWorkItem3::CPreDownloadWorkItem3(W3Client* client, CContentProcess* process,
                                             std::unique_ptr<PreReadTopic> topic, std::string cacheName, int boardId)
    : CPreDownloadWorkItem3(client, process, topic ? topic->Url : "", topic ? topic->Datetime : "",
                            topic ? topic->Host : "", topic ? topic->LocalName : "", topic ? topic->LocalTime : "",
                            std::move(cacheName), boardId)
{
}

void CPreDownloadWorkItem3::Execute(int)
{
    bool bFetched = false;
    if (!strLocalName.empty() && !CanPlaceInCache(strLocalName)) {
        // Recorded where the cache cannot hold it: no copy, fetched into a folder of its own.
        strLocalName.clear();
        // An old time equal to strDatetime would suppress the fetch below, so it goes together
        // with the name.
        strLocalTime.clear();
    }
    if (strLocalName.empty()) {
        const std::string folder = CreateTopicCacheFolder(strCacheName);
        if (!folder.empty())
            strLocalName = folder + "/" + UrlToLocalPageName(strUrl);
    }
    // Equal times mean that the offline page already stands for the listed date. With no folder
    // the name is still empty and the fetch is skipped.
    if (strDatetime != strLocalTime && pContentProcess && !strLocalName.empty())
        bFetched = DownloadTopicPage(strHost, strUrl, *pContentProcess, pClient, strLocalName, true);

    bool bBoardDone = false;
    {
        CScopedLock lock(g_csPreReadJobs);
        for (const auto& job : g_lstPreReadJobs) {
            if (job->board_id != nBoardId)
                continue;
            // Counted whether or not a page was fetched, otherwise the board would never finish.
            // Decrement and zero test share one lock, so a single item sees 0: from 2, the first
            // leaves 1 and the second posts the message.
            --job->nPending;
            if (bFetched)
                job->lstPageUpdates.push_back(
                    std::make_unique<LocalPageUpdate>(LocalPageUpdate{strUrl, strLocalName, strDatetime}));
            bBoardDone = job->nPending == 0;
            break;
        }
    }
    if (bBoardDone)
        PostToMainWindow(Message(WM_PREREAD_BOARD_DONE, nBoardId, 0));
}

} // namespace palaver
