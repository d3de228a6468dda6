// The topic list's actions on its rows: opening a topic, the care marks, dropping offline copies and
// the pre-downloads of checked rows and of a shown page.

#include "HTMLTopicView.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"
#include "TopicCacheStatements.h"
#include "TopicList.h"
#include "TopicPageFiles.h"
#include "TopicWorkItems.h"

namespace palaver {

namespace {

// Writes the placeholder into a page file of the cache, making its folder first. Failures are not
// reported: the page is downloaded anyway.
void WritePlaceholder(const std::string& path)
{
    if (!path.empty() && !CreateParentFolder(path).empty())
        WriteOfflinePage(path, kLoadingPage);
}

} // namespace

// ---- opening a topic ---------------------------------------------------------------------------

void CHTMLTopicView::OpenTopic(const std::string& strUrl, bool bSameTab)
{
    const TopicRow* found = m_rows.Find(strUrl);
    if (!found)
        return;
    const TopicRow row = *found; // the main window may change the rows while it handles the message

    const bool bSame = SettingsRef().GetSameTabOpen() || bSameTab;
    const uint32_t nDownload = bSame ? WM_TOPIC_OPEN_DOWNLOAD_SAMETAB : WM_TOPIC_OPEN_DOWNLOAD;
    const uint32_t nCached = bSame ? WM_TOPIC_OPEN_CACHED_SAMETAB : WM_TOPIC_OPEN_CACHED;

    auto record = std::make_unique<TopicPageInfo>();
    record->strHost = row.strHost;
    record->strUrl = row.strRemote;
    record->strLocalName = row.strLocal;
    record->strBookMark = row.strBookMark;
    record->strPostData = row.strPostData;
    record->strAuthor = row.strAuthor;
    record->strDatetime = row.strRemoteTime;
    record->strLocalTime = row.strLocalTime;
    record->nTabIndex = -1;
    record->nBoardId = nBoardId;
    if (m_options.pBoards)
        if (const auto facts = m_options.pBoards->FindBoard(nBoardId)) {
            record->pListClient = facts->pListClient;
            record->pPageClient = facts->pPageClient;
        }
    const std::string datetime = record->strDatetime;

    bool bDownload = true;
    std::optional<std::string> newLocal;
    std::optional<std::string> newLocalTime;
    if (!record->strLocalName.empty() && !CanPlaceInCache(record->strLocalName)) {
        // A copy recorded where the cache folder cannot hold it (another home's file, a folder
        // that is a link, a path leading out) is no copy: the topic is fetched into the cache anew.
        record->strLocalName.clear();
        if (!record->strPostData.empty()) {
            record->strBookMark.clear(); // the posted page's file lay beside it
            record->strPostData.clear();
        }
    }
    if (record->strLocalName.empty()) {
        // No copy yet: a new topic folder holding the placeholder until the page arrives.
        const std::string folder = CreateTopicCacheFolder(g_strCurrentBoardName);
        const std::string path =
            folder.empty() ? std::string() : folder + "/" + UrlToLocalPageName(record->strUrl);
        WritePlaceholder(path);
        record->strLocalName = path;
        newLocal = path;
        newLocalTime = datetime;
    } else {
        // The page to check: the first page, or the bookmarked one (by its post data or address).
        std::string page = record->strLocalName;
        if (!record->strBookMark.empty() && !record->strPostData.empty()) {
            page = PostedPageLocalName(record->strLocalName, record->strPostData);
            record->strBookMark = page;
        } else if (!record->strBookMark.empty()) {
            page = LinkedPageLocalName(record->strLocalName, record->strBookMark);
        }
        const OfflinePageState state = CheckOfflinePage(page);
        if (state == OfflinePageState::Missing)
            WritePlaceholder(page);
        if (record->strDatetime != record->strLocalTime)
            newLocalTime = datetime; // the topic changed since it was stored
        else if (state == OfflinePageState::Good)
            bDownload = false;
    }

    SendDownload(bDownload ? nDownload : nCached, std::move(record));

    TopicRow* current = m_rows.Find(strUrl);
    if (!current)
        return;
    if (newLocal)
        current->strLocal = *newLocal;
    if (newLocalTime)
        current->strLocalTime = *newLocalTime;
    if (IsUnreadType(current->strType)) {
        current->strType = rowtype::kRead;
        current->strReadFlag = readflag::kOld;
        // Opened from a good copy, the topic is read now; a download marks it when it is saved.
        if (!bDownload)
            MarkTopicReadLater(strUrl);
    }
    PublishRows();
}

void CHTMLTopicView::SendDownload(uint32_t nMessage, std::unique_ptr<TopicPageInfo> record)
{
    m_sink.Send(
        Message::With(nMessage, std::move(record), 0, reinterpret_cast<intptr_t>(pContentProcess.get())));
}

void CHTMLTopicView::MarkTopicReadLater(const std::string& strUrl)
{
    m_store->Run([strUrl](CTopicList&, Database* db) {
        if (db)
            MarkTopicRead(*db, strUrl);
    });
}

// ---- checked rows ------------------------------------------------------------------------------

void CHTMLTopicView::ForCheckedRows(RowActionKind kind, int nCareFlag)
{
    const std::vector<std::string> urls = m_rows.CheckedUrls();
    for (const std::string& url : urls) {
        switch (kind) {
        case RowActionKind::Toggle:
            ToggleRow(url, nCareFlag);
            break;
        case RowActionKind::Reset:
            ResetRow(url);
            break;
        case RowActionKind::PreDownload:
            ApplyRequestRule(url, nCurPage);
            break;
        }
    }
    if (!urls.empty())
        PublishRows();
    if (kind == RowActionKind::PreDownload)
        SendDownloadTopics();
}

void CHTMLTopicView::ToggleRow(const std::string& strUrl, int nCareFlag)
{
    TopicRow* row = m_rows.Find(strUrl);
    if (!row || nCareFlag < 1 || nCareFlag > 3)
        return;
    const int nStored = ToggleCareType(*row, nCareFlag);
    m_store->Run([strUrl, nStored](CTopicList& store, Database*) { store.SetCareFlag(strUrl, nStored); });
}

void CHTMLTopicView::ResetRow(const std::string& strUrl)
{
    TopicRow* row = m_rows.Find(strUrl);
    if (!row || row->strLocal.empty())
        return;
    // A topic whose download is queued or running keeps its copy: the download writes into it.
    const std::string folder = PageFolderOf(row->strLocal);
    if (row->strType == rowtype::kLoading || m_busyFolders.IsBusy(folder))
        return;
    const std::string local = row->strLocal;
    CBusyCacheFolders* busy = &m_busyFolders;
    m_store->Run([local, folder, busy](CTopicList& store, Database*) {
        store.ResetTopicByLocalName(local);
        // Only a folder strictly inside the cache is ever deleted (the cache helper refuses others).
        if (!folder.empty() && !busy->IsBusy(folder))
            DeleteFolderTree(folder);
    });
    ResetRowCopy(*row);
}

// ---- pre-downloads -----------------------------------------------------------------------------

bool CHTMLTopicView::ApplyRequestRule(const std::string& strUrl, int nPage)
{
    TopicRow* row = m_rows.Find(strUrl);
    if (!row || row->strClass != "body")
        return false;
    std::optional<PreDownloadRequest> request =
        MakePreDownloadRequest(*row, nPage, [] { return CreateTopicCacheFolder(g_strCurrentBoardName); });
    if (!request)
        return false;
    lstPendingDownloads.push_back(std::move(*request));
    return true;
}

void CHTMLTopicView::SendDownloadTopics()
{
    if (!lstPendingDownloads.empty())
        m_sink.Send(Message(WM_DOWNLOAD_TOPICS, 0, 0));
}

void CHTMLTopicView::PreDownloadPage(int n)
{
    if (n < 1)
        return;
    // The rows of the list loading are not there yet (the rows shown were cleared for it, and its
    // arrival recounts the pages): the pre-download waits for them.
    if (IsListLoading() && m_pending.arrival != Arrival::CountOnly) {
        m_nPreDownloadWhenLoaded = n;
        return;
    }
    if (vecPagePreloaded.empty())
        return;
    const size_t bit = static_cast<size_t>(n - 1);
    if (bit >= vecPagePreloaded.size())
        return;
    if (!vecPagePreloaded[bit] && (bBoardPreload || SettingsRef().GetAllPreload())) {
        bool bAny = false;
        std::vector<std::string> urls;
        for (const TopicRow& row : m_rows.Rows())
            urls.push_back(row.strRemote);
        for (const std::string& url : urls)
            bAny = ApplyRequestRule(url, n) || bAny;
        if (bAny)
            PublishRows();
        SendDownloadTopics();
    }
    vecPagePreloaded[bit] = true;
}

std::list<PreDownloadRequest> CHTMLTopicView::TakePendingDownloads()
{
    std::list<PreDownloadRequest> taken;
    taken.swap(lstPendingDownloads);
    return taken;
}

bool CHTMLTopicView::QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode)
{
    if (!record)
        return false;
    const std::string local = record->strLocalName;
    // A topic opened again while the read of its opening is still queued or running (a row
    // double-clicked, a click while the page loads) gets that read's page: its tab is already in
    // front, and a second read would only fetch the same page again.
    if (nMode == 0 && m_topicReads.IsBusy(PageFolderOf(local)))
        return true;
    // One lane per forum site: its list client, which the engine keeps one of per site (the demo's
    // sites share one loopback host); else the topic's host.
    const void* lane = record->pListClient;
    if (!lane)
        lane = &*m_laneHosts.insert(record->strHost).first;
    std::unique_ptr<WorkItemBase> item =
        HoldWhileQueued(m_busyFolders, std::make_unique<CReadWorkItem>(std::move(record), pContentProcess.get(), nMode),
                        local);
    if (nMode == 0)
        item = HoldWhileQueued(m_topicReads, std::move(item), local);
    return workQueue.AddItem(std::move(item), lane);
}

std::unique_ptr<WorkItemBase> CHTMLTopicView::HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                              const std::string& strLocalName)
{
    return HoldWhileQueued(m_busyFolders, std::move(item), strLocalName);
}

// ---- rows the main window updates --------------------------------------------------------------

void CHTMLTopicView::SetRowBookmark(const std::string& strUrl, const std::string& strBookMark,
                                    const std::string& strPostData)
{
    TopicRow* row = m_rows.Find(strUrl);
    if (!row)
        return;
    row->strBookMark = strBookMark;
    row->strPostData = strPostData;
    PublishRows();
}

void CHTMLTopicView::RestoreRowType(const std::string& strUrl, const std::string& strType)
{
    TopicRow* row = m_rows.Find(strUrl);
    if (!row || row->strType != rowtype::kLoading)
        return;
    row->strType = strType;
    PublishRows();
}

} // namespace palaver
