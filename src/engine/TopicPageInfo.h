#pragma once
// The records that travel with the topic read and pre-download work items.
//
// TopicPageInfo describes one topic page being read or shown; PreDownloadRequest one topic of the
// topic list page to download in the background. Texts are UTF-8; page bytes never live here.

#include <cstdint>
#include <list>
#include <string>

namespace palaver {

class W3Client;

struct TopicPageInfo
{
    std::string strBoardCaption; // caption of the board shown when the topic was opened
    std::string strHost;         // scheme and host of the topic's site
    std::string strUrl;          // path and query of the page
    std::string strAuthor;       // the topic's author as listed
    std::string strLocalName;    // full path of the offline page file; empty when none yet
    std::string strDatetime;     // the topic's listed date and time
    std::string strLocalTime;    // the listed date the offline page was made from
    int nTabIndex = -1;          // browser tab showing the page; -1 when none
    int nBoardId = 0;
    std::list<std::string> lstNextPages; // links to the topic's further pages already collected
    std::string strPostData;             // form data of a page reached by POST; empty for GET
    W3Client* pListClient = nullptr;     // the site's list client (not owned)
    W3Client* pPageClient = nullptr;     // the site's page client (not owned, may be null)
    std::string strBookMark; // last viewed page when not the first; for a posted page its local file
    int nViewFlag = 0;
    int nTextFlag = 0;
    int nImageFlag = 0;
    int nSignFlag = 0;
    std::string strUserName; // user name set by the page script (GBK bytes)
};

// One topic of the topic list page to pre-download; handed back with WM_TOPIC_DOWNLOADED.
struct PreDownloadRequest
{
    std::string strHost;
    std::string strUrl;
    std::string strLocalName; // offline page path
    std::string strLocalTime; // the listed date the page will stand for
    std::string strRowType;   // the row's type before it showed "loading"
    intptr_t hRowElement = 0; // the topic list row's element in its view
    int nPage = 0;            // the topic list page shown when the request was made
    std::string strReserved;
};

} // namespace palaver
