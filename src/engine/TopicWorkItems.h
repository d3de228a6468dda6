#pragma once
// The work items that fetch topic pages in the background and make their offline pages:
//
// - CReadWorkItem: the topic the user opens (mode 0) or a page the browser was to show (mode 1);
//   posts WM_TOPIC_REFRESH_TAB / WM_TOPIC_OPEN_LOCAL with its record (lParam the CContentProcess).
// - CPreDownloadWorkItem: a further page of a multi-page topic, kept fresh by LastPageName.
// - CPreDownloadWorkItem2: a topic of the topic list page; posts WM_TOPIC_DOWNLOADED with its request.
// - CPreDownloadWorkItem3: a topic of a board pre-read; reports to the board's pre-read job, and
//   the job's last topic posts WM_PREREAD_BOARD_DONE.
//
// A record handed over with a message belongs to the main window from then on; an item that is
// discarded frees what it holds. A failed fetch never stops an item: its message is still posted.

#include "TopicPageInfo.h"
#include "WorkQueue.h"

#include <memory>
#include <string>

namespace palaver {

class CContentProcess;
class W3Client;

// The pre-read jobs of the boards, as the pre-download items see them. TopicFinished counts one
// topic of the first job of that board as done (nothing when no job has the id), records the page
// when bFetched is set, and returns true when that was the job's last pending topic. Safe from
// any thread; the ledger holds its own lock, never during a fetch.
class PreReadLedger
{
public:
    virtual ~PreReadLedger() = default;
    virtual bool TopicFinished(int nBoardId, bool bFetched, const std::string& strUrl,
                               const std::string& strLocalName, const std::string& strLocalTime) = 0;
};

// The process-wide ledger (set by the board reader engine; null: topics are not counted).
void SetPreReadLedger(PreReadLedger* ledger);
PreReadLedger* GetPreReadLedger();

class CReadWorkItem : public WorkItemBase
{
public:
    CReadWorkItem(std::unique_ptr<TopicPageInfo> record, CContentProcess* pContentProcess, int nMode);
    void Execute(int nThreadValue) override;
    void Discard() override;

    std::unique_ptr<TopicPageInfo> pRecord;
    CContentProcess* pContentProcess;
    int nMode;
};

class CPreDownloadWorkItem : public WorkItemBase
{
public:
    CPreDownloadWorkItem(bool lastPage, W3Client* client, std::string folder, CContentProcess* process,
                         std::string url);
    void Execute(int nThreadValue) override;
    void Discard() override {}

    bool bLastPage;
    W3Client* pClient;
    std::string strFolder; // the topic's folder, ending with "/"
    CContentProcess* pContentProcess;
    std::string strUrl;    // the page's absolute address
};

class CPreDownloadWorkItem2 : public WorkItemBase
{
public:
    CPreDownloadWorkItem2(W3Client* client, CContentProcess* process, const PreDownloadRequest& request);
    void Execute(int nThreadValue) override;
    void Discard() override;

    W3Client* pClient;
    CContentProcess* pContentProcess;
    std::unique_ptr<PreDownloadRequest> pRequest;
};

class CPreDownloadWorkItem3 : public WorkItemBase
{
public:
    CPreDownloadWorkItem3(W3Client* client, CContentProcess* process, std::string url, std::string datetime,
                          std::string host, std::string localName, std::string localTime, std::string cacheName,
                          int boardId);
    void Execute(int nThreadValue) override;
    void Discard() override {}

    W3Client* pClient;
    CContentProcess* pContentProcess;
    std::string strUrl;
    std::string strDatetime;
    std::string strHost;
    std::string strLocalName;
    std::string strLocalTime;
    std::string strCacheName;
    int nBoardId;
};

} // namespace palaver
