#include "OfflinePages.h"

#include "BoardDirectory.h"
#include "CacheFiles.h"
#include "Charset.h"
#include "FileUtil.h"
#include "TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace palaver {

bool WriteOfflinePage(const std::string& path, std::string_view bytes, UserDataKind kind)
{
    const auto root = CacheRoot::Open(CacheFolderText(), true);
    errno = 0;
    if (!root || !root->Contains(path))
        return false;
    if (CreateParentFolder(path).empty() || !WriteFileAtomic(path, bytes)) {
        // The disk is full or the folder cannot be written: said once per kind in a run.
        ReportWriteFailure(kind, path, errno);
        return false;
    }
    return true;
}

namespace {

// The sentence the failed-answer page shows for a status code or a transfer's reason (the client's
// words, as libcurl gives them).
std::string ExplainFailure(const std::string& strStatus)
{
    if (!strStatus.empty() && std::all_of(strStatus.begin(), strStatus.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "论坛没有给出这个页面，它的回答是错误 " + strStatus + "。";
    static const std::pair<std::string_view, std::string_view> reasons[] = {
        {"Timeout was reached", "论坛回应太慢，在限定的时间内没有送来完整的页面。"},
        {"Couldn't connect to server", "无法连接到论坛的服务器。"},
        {"Couldn't resolve host name", "找不到论坛服务器的地址。"},
        {"Server returned nothing (no headers, no data)", "论坛的服务器没有回答就断开了连接。"},
        {"Failure when receiving data from the peer", "论坛的回答中途断开，页面不完整。"},
        {"Transferred a partial file", "论坛的回答中途断开，页面不完整。"},
        {"Number of redirects hit maximum amount", "论坛的页面不停地转向别处，无法打开。"},
        {"response too large", "论坛送来的页面太大，无法保存。"},
        {"invalid address", "这个页面的地址无效。"},
    };
    for (const auto& [reason, text] : reasons)
        if (strStatus == reason)
            return std::string(text);
    return "网络访问出错：" + strStatus + "。";
}

} // namespace

namespace {

// A failure page (GBK): its title (the tab's caption) and its text in the program's words; the
// texts are markup, the address is shown as text.
std::string FailurePage(const std::string& title, const std::string& heading, const std::string& reason,
                        const std::string& strAddress, const std::string& after)
{
    std::string page = Utf8ToGbk("<HTML><HEAD><TITLE>" + title +
                                 "</TITLE><META http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></HEAD>"
                                 "<BODY><H3 id=\"failure\">" + heading + "</H3><P id=\"reason\">" + reason + "</P>");
    if (!strAddress.empty())
        page += Utf8ToGbk("<P id=\"address\">页面地址：") + Utf8ToGbkWithReferences(EscapeMarkup(strAddress)) + "</P>";
    return page + Utf8ToGbk("<P>" + after + "</P></BODY></HTML>");
}

} // namespace

std::string NetworkErrorPage(const std::string& strStatus, const std::string& strAddress)
{
    const bool bEmpty = strStatus == kEmptyAnswerStatus;
    const std::string title = std::string(kNetworkErrorTitle) + (bEmpty ? "，论坛返回了空白页面" : "，返回值: " + strStatus);
    const std::string text = bEmpty ? "论坛的回答是空的，没有这个页面的内容。" : ExplainFailure(strStatus);
    return FailurePage(title, std::string(kNetworkErrorTitle), text, strAddress, "再次打开这个页面时会重新下载。");
}

std::string MissingTemplatePage(const std::string& strTemplatePath, const std::string& strAddress)
{
    const std::string name = EscapeMarkup(std::filesystem::path(strTemplatePath).filename().string());
    const std::string folder = EscapeMarkup(std::filesystem::path(strTemplatePath).parent_path().string());
    return FailurePage(std::string(kMissingTemplateTitle) + "：缺少页面模板 " + name, std::string(kMissingTemplateTitle),
                       "这个论坛的离线页面要用页面模板 " + name + "，但模板文件夹 " + folder +
                           " 里没有这个文件 (配置数据库 content_conf 表的 template 一栏写错了，或模板文件没有放进去)。"
                           "帖子没有保存。",
                       strAddress, "放好模板文件或改正 template 一栏后，再次打开这个页面时会重新下载。");
}

std::optional<std::string> ReadOfflinePageHead(const std::string& path)
{
    return ReadOfflinePageStart(path, kOfflinePageHeadBytes);
}

std::optional<std::string> ReadOfflinePageStart(const std::string& path, size_t nBytes)
{
    if (path.empty())
        return std::nullopt;
    const auto root = CacheRoot::Open(CacheFolderText(), false);
    if (!root)
        return std::nullopt;
    return root->ReadFileStart(path, nBytes);
}

bool IsPageToFetch(std::string_view head)
{
    static const std::string failure = Utf8ToGbk(kNetworkErrorTitle);
    static const std::string noTemplate = Utf8ToGbk(kMissingTemplateTitle);
    return head.find("Loading...") != std::string_view::npos || head.find(failure) != std::string_view::npos ||
           head.find(noTemplate) != std::string_view::npos;
}

namespace {

constexpr size_t kHeadSearchBytes = 4096;
constexpr size_t kMaxCheckedPageBytes = 8u << 20;

bool HoldsHeadElement(std::string_view text)
{
    return ToLower(text).find("<head") != std::string::npos;
}

} // namespace

bool IsPageWithoutTemplate(const std::string& path, std::string_view start)
{
    // An offline page begins with its template, whose head comes first; a page built while its
    // template was missing is the cut posts alone, closed by the builder's trailer. A page saved as
    // fetched (a site without a rule) has the site's own head or no trailer.
    if (HoldsHeadElement(start.substr(0, kHeadSearchBytes)))
        return false;
    const auto root = CacheRoot::Open(CacheFolderText(), false);
    const std::optional<std::string> end = root ? root->ReadFileEnd(path, kPageTrailer.size()) : std::nullopt;
    if (!end || *end != kPageTrailer)
        return false;
    const std::optional<std::string> whole = root->ReadFile(path, kMaxCheckedPageBytes);
    return whole && !HoldsHeadElement(*whole);
}

OfflinePageState CheckOfflinePage(const std::string& path)
{
    const std::optional<std::string> start = ReadOfflinePageStart(path, kHeadSearchBytes);
    if (!start)
        return OfflinePageState::Missing;
    if (start->empty() || IsPageToFetch(std::string_view(*start).substr(0, kOfflinePageHeadBytes)) ||
        IsPageWithoutTemplate(path, *start))
        return OfflinePageState::ToFetch;
    return OfflinePageState::Good;
}

bool HasGoodOfflineCopy(const std::string& path)
{
    return CheckOfflinePage(path) == OfflinePageState::Good;
}

} // namespace palaver
