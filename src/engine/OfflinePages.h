#pragma once
// The files of offline topic pages as the topic list and the page fetches see them: the pages the
// program writes in a topic's place (the placeholder, the failure pages), how a file in the cache
// is judged (a page of the site, a page to fetch again, or none), and the one way a page is written.
//
// Every read here goes through the cache folder's reads: only a regular file strictly inside the
// cache, never through a link, and a named pipe in a page's place is refused, never waited on.

#include "WriteFailures.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palaver {

// The title text of the page written for a failed answer (UTF-8; the file holds it in GBK).
inline constexpr std::string_view kNetworkErrorTitle = "网络访问失败";
// The title text of the page written when a topic's page template is missing.
inline constexpr std::string_view kMissingTemplateTitle = "离线页面无法生成";
// The page an offline copy holds while its topic is being fetched (the topic list writes it).
inline constexpr std::string_view kLoadingPage = "<HTML><HEAD><TITLE>Loading...</TITLE></HEAD></HTML>";
// How much of the start of an offline page tells the placeholder and the failed-answer page apart
// from a page of the site.
inline constexpr size_t kOfflinePageHeadBytes = 64;
// What closes every page built from a template (the template leaves the posts' element open).
inline constexpr std::string_view kPageTrailer =
    "</div><script language=JavaScript> userAction(); </script></BODY></HTML>";

// Writes an offline page (or a picture: kind) inside the cache folder, atomically, creating missing
// folders. A write that fails (a full disk, a folder that cannot be written) is reported as a
// failed write of that kind (WriteFailures.h); the file stays as it was.
bool WriteOfflinePage(const std::string& path, std::string_view bytes, UserDataKind kind = UserDataKind::TopicPage);
// What the failed-answer page names for an answer of status 200 that held nothing.
inline constexpr std::string_view kEmptyAnswerStatus = "empty";
// The page written for a failed fetch (GBK): strStatus is the answer's status code, kEmptyAnswerStatus,
// or for an answer that never came whole, what the transfer failed on. Its title says so (the tab's
// caption) and so does the page itself, in the program's words; it names strAddress, the address
// asked, when one is given (as text).
std::string NetworkErrorPage(const std::string& strStatus, const std::string& strAddress = {});
// The page written in place of a topic whose page template (strTemplatePath) cannot be read (GBK):
// it names the template and its folder, and the address asked.
std::string MissingTemplatePage(const std::string& strTemplatePath, const std::string& strAddress);
// The first kOfflinePageHeadBytes bytes of an offline page; nothing when it cannot be read: it is
// missing, not a regular file (a named pipe is never waited on), or not in the cache folder (outside
// it, or reached through a link).
std::optional<std::string> ReadOfflinePageHead(const std::string& path);
// The same for the first nBytes.
std::optional<std::string> ReadOfflinePageStart(const std::string& path, size_t nBytes);
// True when the start of an offline page shows it is the placeholder or a failure page: a topic
// still to be fetched.
bool IsPageToFetch(std::string_view head);
// True when the page at path (whose first bytes are start) was built while its template was
// missing: the posts alone, no head, closed by the builder's trailer.
bool IsPageWithoutTemplate(const std::string& path, std::string_view start);

enum class OfflinePageState
{
    Missing, // no readable page in the cache at that place
    ToFetch, // the placeholder, a failure page, an empty file or a page built without its template
    Good,    // a page of the site
};
OfflinePageState CheckOfflinePage(const std::string& path);
// True when the file holds a page of the site (CheckOfflinePage gives Good). A failed fetch never
// overwrites such a copy.
bool HasGoodOfflineCopy(const std::string& path);

} // namespace palaver
