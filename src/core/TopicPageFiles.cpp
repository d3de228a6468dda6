/*
 * Derives cache file names for later topic pages from the first page's path. A form post is named
 * from its page number, or from a hash of the whole post data when that data does not end in a
 * plain number; a link takes the first page's folder and a name made from the address.
 */
#include "TopicPageFiles.h"

#include "CacheFiles.h"
#include "TextUtil.h"

#include <algorithm>

namespace palaver {

namespace {

constexpr size_t kMaxPageNumberDigits = 18;

// The first page's path without its file name's extension (a "." in a folder name is not one).
std::string WithoutExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

bool IsPageNumber(const std::string& text)
{
    return !text.empty() && text.size() <= kMaxPageNumberDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string PostedPageLocalName(const std::string& strLocalName, const std::string& strPostData)
{
    const size_t mark = strPostData.rfind("pID=");
    // The value runs to the end of the data, so pID=7&x=1 yields 7&x=1, which is no page number
    // and takes the hashed name.
    const std::string value = mark == std::string::npos ? std::string() : strPostData.substr(mark + 4);
    if (value == "1")
        return strLocalName;
    if (IsPageNumber(value))
        return WithoutExtension(strLocalName) + "_" + value + ".htm";
    return WithoutExtension(strLocalName) + "_p" + Md5Hex(strPostData).substr(0, 16) + ".htm";
}

std::string LinkedPageLocalName(const std::string& strLocalName, const std::string& strAddress)
{
    const size_t slash = strLocalName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : strLocalName.substr(0, slash + 1);
    return folder + UrlToLocalPageName(strAddress);
}

} // namespace palaver
