#pragma once
// File names and addresses the main window derives while it shows offline topics. Every local name
// made here lies in the topic's own folder: names taken from a page (a "pID=" value, a link) pass
// through the cache's name cleaning and never add a folder level.

#include <memory>
#include <string>

namespace palaver {

struct ReplyRequest;
struct TopicPageInfo;

// The folder of a local file, with its trailing "/" ("" when the path has none).
std::string FolderOf(const std::string& strPath);

// The local file of a page reached by a POST inside a topic whose first page is strLocalName: the
// first page itself when the text after the last "pID=" is "1"; otherwise the first page's name
// without its extension, "_", that text and ".htm". Without a "pID=" the text is a digest of the
// post data, so the same data gives the same name.
std::string PostedPageName(const std::string& strLocalName, const std::string& strPostData);

// The local file of a further page (by its address) of the topic whose first page is strLocalName.
std::string NextPageName(const std::string& strLocalName, const std::string& strAddress);

// The part of an address from the first "/" at or after character nFrom; "" when there is none.
std::string AddressPathFrom(const std::string& strAddress, size_t nFrom);

// The page a record shows: its first page, its posted page, or the cached page of its bookmark.
std::string PageToShow(const TopicPageInfo& record);

// A reply to the topic a record shows, through the site's list client.
std::unique_ptr<ReplyRequest> MakeReplyRequest(const TopicPageInfo& record, const std::string& strText,
                                               const std::string& strCheckCode);

// A site caption without the "(登录者:...)" a login adds.
std::string BareSiteCaption(const std::string& strCaption);

// The text after the last "-" of a summary's caption (the whole caption without one): the view the
// site tree appended to a site or group name, which may hold a "-" of its own.
std::string SummaryViewName(const std::string& strCaption);

} // namespace palaver
