#pragma once
// Where the further pages of a topic lie in the cache, beside its offline first page.
//
// A topic's offline copy is a folder of the cache holding its first page (strLocalName); a later
// page reached by a link or by a form post (the page number travels as "pID=" in the post data) is
// kept in the same folder. Both names stay in that folder whatever the address or post data hold.

#include <string>

namespace palaver {

// The file of a page reached by a form post whose data is strPostData:
// - the text after the last "pID=" is "1": the first page itself;
// - it is a page number (1 to 18 digits): the first page's name without its extension, "_", the
//   number and ".htm" (t.html and pID=7 give t_7.htm);
// - anything else, or no "pID=" at all: the first page's name without its extension, "_p", 16
//   hexadecimal digits of the post data's MD5 and ".htm" -- the same name for the same post data.
std::string PostedPageLocalName(const std::string& strLocalName, const std::string& strPostData);

// The file of a page reached by a link to strAddress: the first page's folder (up to and including
// its last "/") followed by the page's cache name (UrlToLocalPageName).
std::string LinkedPageLocalName(const std::string& strLocalName, const std::string& strAddress);

} // namespace palaver
