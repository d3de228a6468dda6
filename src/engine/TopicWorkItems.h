#pragma once
// The work items that fetch topic pages in the background and make their offline pages:
//
// - CReadWorkItem: the topic the user opens (mode 0) or a page the browser was to show (mode 1);
//   posts WM_TOPIC_REFRESH_TAB / WM_TOPIC_OPEN_LOCAL with its record (lParam the CContentProcess).
// - CPreDownloadWorkItem: a further page of a multi-page topic, kept fresh by LastPageName.
// - CPreDownloadWorkItem2: a topic of the topic list page; posts WM_TOPIC_DOWNLOADED with its request.
// - CPreDownloadWorkItem3: a topic of a board pre-read; counts itself done in the first pre-read job
//   of its board (g_lstPreReadJobs) with the page it made, and the job's last topic posts
//   WM_PREREAD_BOARD_DONE.
//
// A record handed over with a message belongs to the main window from then on; an item that is
// discarded frees what it holds. A failed fetch never stops an item: its message is still posted.

#include "PreRead.h"
#include "TopicPageInfo.h"
#include "WorkQueue.h"

#include <memory>
#include <string>

namespace palaver {

class CContentProcess;
class W3Client;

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
    // host: the topic's site (its Host), whose content rule builds the page when the page lies on
    // its server; empty: the scheme and authority of url.
    CPreDownloadWorkItem(bool lastPage, W3Client* client, std::string folder, CContentProcess* process,
                         std::string url, std::string host = {});
    void Execute(int nThreadValue) override;
    void Discard() override {}

    bool bLastPage;
    W3Client* pClient;
    std::string strFolder; // the topic's folder, ending with "/"
    CContentProcess* pContentProcess;
    std::string strUrl;    // the page's absolute address
    std::string strHost;   // the topic's site; may be empty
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
    // The texts of a job's topic; the topic is freed.
    CPreDownloadWorkItem3(W3Client* client, CContentProcess* process, std::unique_ptr<PreReadTopic> topic,
                          std::string cacheName, int boardId);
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
