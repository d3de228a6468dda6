#pragma once
// File names and addresses the main window derives while it shows offline topics. The files of a
// topic's later pages are named by TopicPageFiles.h, the one rule the topic list shares.

#include <memory>
#include <string>

namespace palaver {

struct ReplyRequest;
struct TopicPageInfo;

// The folder of a local file, with its trailing "/" ("" when the path has none).
std::string FolderOf(const std::string& strPath);

// The part of an address from the first "/" at or after character nFrom; "" when there is none.
std::string AddressPathFrom(const std::string& strAddress, size_t nFrom);

// The page a record shows: its first page, its posted page, or the cached page of its bookmark.
std::string PageToShow(const TopicPageInfo& record);

// A reply to the topic a record shows, through the site's list client.
std::unique_ptr<ReplyRequest> MakeReplyRequest(const TopicPageInfo& record, const std::string& strText,
                                               const std::string& strCheckCode);

// The text after the last "-" of a summary's caption (the whole caption without one): the view the
// site tree appended to a site or group name, which may hold a "-" of its own.
std::string SummaryViewName(const std::string& strCaption);

} // namespace palaver
