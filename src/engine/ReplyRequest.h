#pragma once
// One reply on its way from the main window to the reply thread and back, the outcome texts every
// part of the reply road shares, and what the posters need of the topic page processing to keep
// the forum's answer page offline.

#include <string>

namespace palaver {

class W3Client;

// Outcome texts. kReplySucceeded is the only text that means success; it is compared exactly.
inline constexpr const char* kReplySucceeded = "回复成功";
inline constexpr const char* kReplyFailed = "回复失败";
inline constexpr const char* kReplyRequestFailed = "请求数据失败";
inline constexpr const char* kReplyStatusUnreadable = "查询HEADER失败";
inline constexpr const char* kReplyNotLoggedIn = "未登录或已经掉线，请重新登录。";
inline constexpr const char* kReplyEmptyText = "回复内容为空";
// The reply went out whole but the forum's answer did not come in time (or broke off): the forum may
// have posted it, and sending it again could post it twice.
inline constexpr const char* kReplyMayHavePosted =
    "论坛没有及时回答，回复可能已经发表。\n请先刷新帖子，看看回复是否已经出现，再决定是否重新发送，以免重复回复。";

// "回复失败" followed by the line that names the site's HTTP status.
std::string ReplyFailedWithStatus(long nStatusCode);

// Made by the main window, filled, posted to the reply thread with WM_REPLY_POST or
// WM_AUTOREPLY_POST, and handed back with the result (the same object) in WM_REPLY_RESULT or
// WM_AUTOREPLY_RESULT. Texts are UTF-8.
struct ReplyRequest
{
    std::string strHost;      // site prefix of the topic: scheme and host, no trailing "/"
    std::string strUrl;       // the topic's address relative to strHost
    std::string strLocalName; // the topic's offline page; its folder receives the answer page
    std::string strMessage;   // after a success: the offline file of the answer page ("" when none)
    std::string strReplyText; // the reply as typed, or the site's automatic reply
    std::string strCheckCode; // the verification code typed in the reply pane
    std::string strResult;    // the outcome text
    W3Client* pClient = nullptr; // the site's shared client (not owned); null: the posters make their own
};

// The topic page processing as the posters use it: fetch a page of the site and keep it as an
// offline page at strFile. pClient: the client to fetch with, or null for a temporary one.
class IAnswerPageWriter
{
public:
    virtual ~IAnswerPageWriter() = default;
    virtual bool DownloadTopicPage(const std::string& strHost, const std::string& strUrl, W3Client* pClient,
                                   const std::string& strFile, bool bDownloadNow) = 0;
};

} // namespace palaver
