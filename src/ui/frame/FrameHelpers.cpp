/*
 * Works out folder names, address paths, the page to display and summary names from strings and
 * topic records, and fills in reply requests. The functions keep no state and do not depend on one
 * another, so they can be called in any order.
 */
#include "FrameHelpers.h"

#include "CacheFiles.h"
#include "PageRecords.h"
#include "ReplyRequest.h"
#include "TextUtil.h"
#include "TopicPageFiles.h"

namespace palaver {

std::string FolderOf(const std::string& strPath)
{
    // For "a/b/c.htm" the last slash is at 4 - 1 = 3, and the four characters "a/b/" are returned.
    const size_t slash = strPath.rfind('/');
    return slash == std::string::npos ? std::string() : strPath.substr(0, slash + 1);
}

std::string AddressPathFrom(const std::string& strAddress, size_t nFrom)
{
    if (nFrom >= strAddress.size())
        return {};
    const size_t slash = strAddress.find('/', nFrom);
    return slash == std::string::npos ? std::string() : strAddress.substr(slash);
}

std::string PageToShow(const TopicPageInfo& record)
{
    if (record.strBookMark.empty())
        return record.strLocalName;
    // The order matters: a bookmark with post data is itself the page, and only one without is
    // turned into a cached page's name.
    if (!record.strPostData.empty())
        return record.strBookMark;
    return LinkedPageLocalName(record.strLocalName, record.strBookMark);
}

std::unique_ptr<ReplyRequest> MakeReplyRequest(const TopicPageInfo& record, const std::string& strText,
                                               const std::string& strCheckCode)
{
    auto request = std::make_unique<ReplyRequest>();
    request->strHost = record.strHost;
    request->strUrl = record.strUrl;
    request->strLocalName = record.strLocalName;
    request->strReplyText = strText;
    request->strCheckCode = strCheckCode;
    // The client is taken over as the record holds it, with no check here.
    request->pClient = record.pListClient;
    return request;
}

std::string SummaryViewName(const std::string& strCaption)
{
    // The summary's name never holds a "-"; the caption's site or group name may.
    const size_t dash = strCaption.rfind('-');
    // "a-b-c" gives "c"; a caption ending in "-" gives "".
    return dash == std::string::npos ? strCaption : strCaption.substr(dash + 1);
}

} // namespace palaver
