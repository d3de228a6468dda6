#pragma once
// The records that travel with the topic read and pre-download work items.
//
// TopicPageInfo (PageRecords.h) describes one topic page being read or shown; PreDownloadRequest one
// topic of the topic list page to download in the background. Texts are UTF-8; page bytes never live here.

#include "PageRecords.h"

#include <cstdint>
#include <list>
#include <string>

namespace palaver {

class W3Client;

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
