// The main window's message map: every message of the WM_APP range it receives goes to its handler.
#include "MainFrame.h"

#include "Messages.h"
#include "ReportInterface.h"

namespace palaver {

// Sorts messages by id and passes them on, doing only small jobs itself. The browser, board and
// reply groups return their handler's result to the sender; the rest return 0, as does an id not
// listed. A new message therefore needs a case here before its handler can run.
intptr_t CMainFrame::HandleMessage(Message& msg)
{
    switch (msg.id) {
    case WM_BROWSER_TITLECHANGE:
    case WM_BROWSER_DOCUMENTCOMPLETE:
    case WM_BROWSER_NAVIGATECOMPLETE:
    case WM_BROWSER_BEFORENAVIGATE:
    case WM_BROWSER_NEWWINDOW:
        return OnBrowserMessage(msg);
    case WM_STATUS_REFRESH:
        UpdateStatusText();
        return 0;
    case WM_OPEN_URL:
        // A message without a string payload is dropped, and only an address that was really
        // passed on is counted.
        if (const std::string* address = msg.Payload<std::string>()) {
            OpenUrlInTab(QString::fromStdString(*address), true);
            ReportInterface().AddModuleCount(1);
        }
        return 0;
    case WM_SHOW_BOARD:
    case WM_SHOW_TOPIC_SUMMARY:
    case WM_BOARD_READ_NOW:
    case WM_BOARD_PAGE_READ:
    case WM_BOARD_REFRESHED:
    case WM_BOARD_NEED_LOGIN:
    case WM_BOARD_READ_FAILED:
    case WM_DOWNLOAD_TOPICS:
    case WM_TOPIC_DOWNLOADED:
    case WM_BOARD_PREREAD_START:
    case WM_BOARD_PREREAD_START_NEW:
    case WM_PREREAD_BOARD:
    case WM_PREREAD_BOARD_DONE:
    case WM_START_PREREAD:
        // Showing, reading, downloading and pre-reading share one handler, which gets the whole
        // message and tells the ids apart itself.
        return OnBoardMessage(msg);
    case WM_TOPIC_OPEN_CACHED:
    case WM_TOPIC_OPEN_CACHED_SAMETAB:
        // Both ids go to one handler with the message, whose id still says whether the same tab is
        // meant.
        OnTopicOpen(msg);
        return 0;
    case WM_TOPIC_OPEN_DOWNLOAD:
    case WM_TOPIC_OPEN_DOWNLOAD_SAMETAB:
        OnTopicOpenDownload(msg);
        return 0;
    case WM_TOPIC_REFRESH_TAB:
        OnTopicRefreshTab(msg);
        return 0;
    case WM_TOPIC_OPEN_LOCAL:
        OnTopicOpenLocal(msg);
        return 0;
    case WM_GET_NEXT_PAGES:
        OnGetNextPages(msg);
        return 0;
    case WM_REPLY_POST:
    case WM_REPLY_RESULT:
    case WM_AUTOREPLY_RESULT:
    case WM_REPLY_TEMPLATES_CHANGED:
    case WM_ADD_REPLY_TEMPLATE:
        return OnReplyMessage(msg);
    case WM_SITES_RELOADED:
        ReloadSiteLogins();
        return 0;
    case WM_CACHE_FULL:
        OnCacheFull();
        return 0;
    default:
        return 0;
    }
}

} // namespace palaver
