#pragma once
// The program's private messages: every window message to the main window and every thread message
// to a background thread, one named constant each, counted from WM_APP. The numbers are fixed.
//
// A record made for a message travels as the message's owned payload (Message::With / Take), so a
// message that is never handled still frees it. Pointers to long-lived objects (a board's reader
// record, the topic list's content processor) travel as plain numbers and are never freed by a
// receiver. Where one number reaches two destinations with different payloads, each destination takes
// its own payload type (see the notes below).

#include "MessageQueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace palaver {

constexpr uint32_t WM_APP = 0x8000;

// Browser view -> main window (sent)
constexpr uint32_t WM_BROWSER_TITLECHANGE = WM_APP + 0;
constexpr uint32_t WM_BROWSER_DOCUMENTCOMPLETE = WM_APP + 1;
constexpr uint32_t WM_BROWSER_NAVIGATECOMPLETE = WM_APP + 3;
constexpr uint32_t WM_BROWSER_BEFORENAVIGATE = WM_APP + 4; // payload NavigationRecord
constexpr uint32_t WM_BROWSER_NEWWINDOW = WM_APP + 5;
constexpr uint32_t WM_STATUS_REFRESH = WM_APP + 60;
constexpr uint32_t WM_SHOW_BOARD = WM_APP + 100; // payload the caption (std::string), lParam the board id

// Board-configuration thread (thread messages in, posted answers out)
constexpr uint32_t WM_BOARDCONF_IMPORT_MAP = WM_APP + 150;
constexpr uint32_t WM_BOARD_MAP_IMPORTED = WM_APP + 151;
// Posted to the board configuration dialog (wParam bbs_id), and a thread message to the
// forum-management thread after a commit that changed options.
constexpr uint32_t WM_BOARD_LIST_READY = WM_APP + 152;
constexpr uint32_t WM_BOARDCONF_SELECT_BOARD = WM_APP + 153;
constexpr uint32_t WM_BOARDCONF_SELECT_GROUP = WM_APP + 154;
constexpr uint32_t WM_BOARDCONF_COMMIT = WM_APP + 155;
constexpr uint32_t WM_BOARDCONF_SET_TARGET = WM_APP + 156;
constexpr uint32_t WM_BOARDCONF_UPDATE_BOARD = WM_APP + 157;
constexpr uint32_t WM_BOARDCONF_ADD_BOARD = WM_APP + 158;
constexpr uint32_t WM_BOARDCONF_SET_SELECTED = WM_APP + 159;
constexpr uint32_t WM_BOARDCONF_RENAME = WM_APP + 160;
constexpr uint32_t WM_BOARDCONF_ADD_GROUP = WM_APP + 161;
constexpr uint32_t WM_BOARDCONF_DESELECT = WM_APP + 162;
// payload TreeBoards: the site tree as loaded; board_inf is made to follow it.
constexpr uint32_t WM_BOARDCONF_FOLLOW_TREE = WM_APP + 163;

// Replies. WM_REPLY_POST to the main window (sent by the reply pane) carries a ReplyPostText; to the
// reply thread it carries the ReplyRequest, which returns with WM_REPLY_RESULT.
constexpr uint32_t WM_REPLY_POST = WM_APP + 200;
constexpr uint32_t WM_REPLY_RESULT = WM_APP + 201;
constexpr uint32_t WM_AUTOREPLY_POST = WM_APP + 202;
constexpr uint32_t WM_AUTOREPLY_RESULT = WM_APP + 203;

constexpr uint32_t WM_OPEN_URL = WM_APP + 300;
// To the main window: wParam board id. To a reader thread: wParam 1 after an address change, else 0.
constexpr uint32_t WM_BOARD_READ_NOW = WM_APP + 301;
constexpr uint32_t WM_BOARD_PAGE_READ = WM_APP + 302;
constexpr uint32_t WM_TOPIC_OPEN_DOWNLOAD = WM_APP + 303;
constexpr uint32_t WM_TOPIC_REFRESH_TAB = WM_APP + 304;
constexpr uint32_t WM_TOPIC_OPEN_CACHED_SAMETAB = WM_APP + 305;
constexpr uint32_t WM_TOPIC_OPEN_DOWNLOAD_SAMETAB = WM_APP + 306;
constexpr uint32_t WM_REPLY_TEMPLATES_CHANGED = WM_APP + 308;
constexpr uint32_t WM_TOPIC_OPEN_CACHED = WM_APP + 309;
constexpr uint32_t WM_TOPIC_OPEN_LOCAL = WM_APP + 311;
constexpr uint32_t WM_SHOW_TOPIC_SUMMARY = WM_APP + 314; // payload TopicSummaryRequest
constexpr uint32_t WM_BOARD_NEED_LOGIN = WM_APP + 315;
constexpr uint32_t WM_BOARD_REFRESHED = WM_APP + 316;
constexpr uint32_t WM_DOWNLOAD_TOPICS = WM_APP + 317;
constexpr uint32_t WM_TOPIC_DOWNLOADED = WM_APP + 318;
constexpr uint32_t WM_BOARD_PREREAD_START = WM_APP + 319;
constexpr uint32_t WM_PREREAD_BOARD_DONE = WM_APP + 320;
constexpr uint32_t WM_BOARD_PREREAD_START_NEW = WM_APP + 321;
constexpr uint32_t WM_BOARD_PREREAD_NOW = WM_APP + 322;
constexpr uint32_t WM_CACHE_FULL = WM_APP + 323;
constexpr uint32_t WM_BOARD_READ_FAILED = WM_APP + 324;
// Sent by the pre-read scheduler: wParam the board id (lParam 0), by which the main window looks the
// board's record up (no record pointer crosses the threads: the board may be gone by then).
constexpr uint32_t WM_PREREAD_BOARD = WM_APP + 325;
constexpr uint32_t WM_PREREAD_NEXT = WM_APP + 326;
// To a reader thread: wParam is the board's reader record, whose pending page updates were filled.
// To the forum-management thread: payload is the list of bookmarks.
constexpr uint32_t WM_FLUSH_TOPIC_UPDATES = WM_APP + 330;
constexpr uint32_t WM_START_PREREAD = WM_APP + 331;
constexpr uint32_t WM_CACHE_CLEAN_NOW = WM_APP + 332;
constexpr uint32_t WM_FORUMMGR_TIMER = WM_APP + 333;
// wParam the tab's page record (not to be dereferenced); payload its local name (std::string), by
// which the main window looks the record up.
constexpr uint32_t WM_GET_NEXT_PAGES = WM_APP + 334;
constexpr uint32_t WM_ADD_REPLY_TEMPLATE = WM_APP + 335;
constexpr uint32_t WM_SITES_RELOADED = WM_APP + 336;

// Command ids that cross components (sent to the main window as commands).
constexpr uint32_t ID_CMD_CLOSE_TAB = 32773;        // high word: 0 = active tab, n = tab n-1
constexpr uint32_t ID_CMD_CLOSE_ALL_TABS = 32776;
constexpr uint32_t ID_CMD_CLOSE_TOPIC_LIST_PAGE = 32777;
constexpr uint32_t ID_CMD_WINDOW_LIST = 32783;
constexpr uint32_t ID_CMD_LOGIN = 32844;
constexpr uint32_t ID_CMD_CLOSE_OTHER_TABS = 32852;
constexpr uint32_t ID_CMD_SITE_LOGIN_FIRST = 32978; // n-th site's login page: first + n
constexpr uint32_t ID_CMD_SITE_LOGIN_LAST = 33067;
constexpr uint32_t ID_CMD_ACTIVATE_TAB_FIRST = 0xFF00; // window menu: activate tab n
constexpr uint32_t ID_CMD_ACTIVATE_TAB_LAST = 0xFFFD;
constexpr uint32_t ID_CMD_TAB_LIST_DIALOG = 0xFFFE;

// Payload of WM_BROWSER_BEFORENAVIGATE. The handler's result cancels the navigation when non-zero.
struct NavigationRecord
{
    bool hasPostData = false;
    std::string postData; // the body as the form sends it: url-encoded bytes of the page's charset
    std::string charset;  // that charset ("UTF-8", "GBK", ...); empty without post data
    std::string url;
};

// Payload of WM_SHOW_TOPIC_SUMMARY: the caption and the board ids of the summary (copied by the
// receiver).
struct TopicSummaryRequest
{
    std::string strCaption;
    std::vector<int> vecBoards;
};

// Payload of WM_REPLY_POST sent by the reply pane to the main window.
struct ReplyPostText
{
    std::string text;
    std::string checkCode;
};

// The name of a message of the range ("WM_SHOW_BOARD"), or nullptr for a free number.
const char* MessageName(uint32_t id);

} // namespace palaver
