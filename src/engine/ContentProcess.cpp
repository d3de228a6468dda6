#include "ContentProcess.h"

#include "CacheFiles.h"
#include "Charset.h"
#include "Database.h"
#include "FileUtil.h"
#include "LocalDatabase.h"
#include "PageCharset.h"
#include "PictureWorkItem.h"
#include "ProgramPaths.h"
#include "Regex.h"
#include "TextUtil.h"
#include "ThreadStop.h"
#include "TopicList.h"
#include "TopicListRules.h"
#include "TopicPageInfo.h"
#include "W3Client.h"
#include "W3Route.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <unordered_set>

namespace palaver {

namespace {

constexpr const char* kPageAgent = "Mozilla/4.0 (compatible; )";
constexpr size_t kMaxTemplateBytes = 65536;
constexpr size_t kMaxPicturePathBytes = 512;
constexpr std::string_view kPageScriptAddress = "palaver://resource/Scripts/Zenda/page.js";

// A marker in the page's code page.
std::string Narrow(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return Utf8ToGbk(text);
    return std::string(text);
}

// The region of text from the start marker at start to the end of the end marker searched from
// one byte after it; empty when the end marker is missing.
std::string RegionFrom(const std::string& text, size_t start, const std::string& endMarker)
{
    const size_t end = text.find(endMarker, start + 1);
    if (end == std::string::npos)
        return {};
    return text.substr(start, end + endMarker.size() - start);
}

// Percent-encodes what may not stand inside an attribute value or a script string: blanks,
// control bytes, quotes, angle brackets, backslashes and back quotes. The address means the same.
std::string EscapeAddress(std::string_view address)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The escaped address as it goes into an attribute value (GBK).
std::string AttributeAddress(const std::string& address)
{
    std::string escaped = EscapeAddress(address);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return Narrow(out);
}

// The escaped address as it goes into a script string (GBK).
std::string ScriptAddress(const std::string& address)
{
    return Narrow(EscapeAddress(address));
}

// True when the page is UTF-8, as its site's list pages are judged: by the charset of the answer's
// Content-Type header, else by the page's own declarations.
bool DeclaresUtf8(const std::string& page, std::string_view contentType = {})
{
    return ListPageIsUtf8(page, contentType);
}

std::string PageTitle(const std::string& page)
{
    for (const auto& [open, close] : {std::pair{"<title>", "</title>"}, std::pair{"<TITLE>", "</TITLE>"}}) {
        const size_t start = page.find(open);
        if (start == std::string::npos)
            continue;
        const size_t end = page.find(close, start);
        if (end == std::string::npos)
            break;
        return page.substr(start, end + std::strlen(close) - start);
    }
    return Utf8ToGbk(kNoTitleText);
}

// Inserts text after the "action=" at position at, behind the quote that opens the value.
void InsertAfterAction(std::string& page, size_t at, const std::string& text)
{
    if (at == std::string::npos)
        return;
    size_t pos = at + 7;
    if (pos < page.size() && (page[pos] == '"' || page[pos] == '\''))
        ++pos;
    page.insert(std::min(pos, page.size()), text);
}

bool BuildPage(std::string& page, const CContentProcess& process, const std::string& host, const std::string& url,
               bool bInsertBase, std::string_view contentType)
{
    const ContentRule* rule = process.FindRule(host);
    if (!rule) {
        // Kept as fetched, the page is read by the browser without the answer's header.
        page = PageForFile(page, contentType);
        return true;
    }
    // Without its template the page would have no head, no bar and no base: nothing is built.
    std::optional<std::string> templ = process.ReadTemplate(rule->template_file);
    if (!templ)
        return false;
    const bool bGotoPage = page.find("GotoPage") != std::string::npos;
    const bool bGotoPageLast = page.find("GotoPage_") != std::string::npos;

    // Offline pages are GBK, as their templates are; what GBK cannot hold of a UTF-8 page is kept
    // as character references, which the browser shows as the characters themselves.
    const bool bUtf8 = DeclaresUtf8(page, contentType);
    std::string content = bUtf8 ? Utf8ToGbkWithReferences(page) : page;
    const std::string title = PageTitle(content);
    // The page-link region comes from the whole page, so it is taken before the cut.
    const std::string links = rule->page_start.empty() ? std::string() : rule->PageLinksOf(content);
    rule->CutContent(content);
    if (content.empty()) {
        // A cut that leaves nothing (an empty end marker) keeps the whole page as fetched: it is
        // not wrapped, so its own charset declaration is the one the browser goes by.
        page = PageForFile(page, contentType);
        return true;
    }
    if (!rule->delete_start.empty())
        rule->DeleteRegion(content);

    const std::string address = PageAddress(host, url);
    const std::string actionAddress = AttributeAddress(address);
    std::string out = std::move(*templ);
    // Room for everything inserted below, so no insertion reallocates.
    out.reserve(out.size() + content.size() + links.size() + title.size() + 3 * actionAddress.size() + 1024);
    out += content;
    out += links;
    if (!process.VideoBoardHost().empty() && host == process.VideoBoardHost()) {
        const size_t comma = address.find(',');
        const size_t slash = address.rfind('/', comma == std::string::npos ? std::string::npos : comma);
        const std::string local = slash == std::string::npos ? std::string() : address.substr(0, slash + 1);
        const std::string before = address.substr(0, comma);
        out += "<script>var local =\"" + ScriptAddress(local) + "\";</script>";
        out += "<script language=JavaScript> var now=new Date(); document.write(\"<script id='oPage' "
               "language=JavaScript src='" +
               ScriptAddress(before) + ".js?time=\"+now+\"'></scr\"+\"ipt>\"); </script>";
        out += "<script language=JavaScript src=\"" + std::string(kPageScriptAddress) + "\"></script>";
    }
    out += kPageTrailer;

    const size_t head = out.find("<HEAD>");
    if (head != std::string::npos) {
        size_t at = head + 6;
        if (out.compare(at, 2, "\r\n") == 0)
            at += 2;
        else if (at < out.size() && (out[at] == '\n' || out[at] == '\r'))
            ++at;
        out.insert(at, title);
    }
    if (bInsertBase) {
        const size_t close = out.find("</HEAD>", head == std::string::npos ? 0 : head);
        if (close != std::string::npos)
            out.insert(close, "<base href=\"" + AttributeAddress(address) + "\" />");
    }
    if (bGotoPage)
        InsertAfterAction(out, out.find("action="), actionAddress);
    if (bGotoPageLast)
        InsertAfterAction(out, out.rfind("action="), actionAddress);
    page = std::move(out);
    return true;
}

const Regex* PictureRegex()
{
    static const std::optional<Regex> re = Regex::Compile(R"re(<img[^>]+src=['"]?([^>\s'"\\]+))re",
                                                          RegexOptions{.caseless = true, .utf = false});
    return re ? &*re : nullptr;
}

const Regex* FrameRegex()
{
    static const std::optional<Regex> re =
        Regex::Compile(R"re(<(iframe|frame).*?frame>)re", RegexOptions{.caseless = true, .dotAll = true, .utf = false});
    return re ? &*re : nullptr;
}

bool IsSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme of an address ("http"), lower case; empty when it has none.
std::string SchemeOf(std::string_view address)
{
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
        return {};
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(address[i]))
            return {};
    return ToLower(address.substr(0, colon));
}

// An http or https address with its "://" (a relative source is resolved only against one).
bool IsWebAddress(const std::string& address)
{
    const std::string scheme = SchemeOf(address);
    return (scheme == "http" || scheme == "https") && address.compare(scheme.size(), 3, "://") == 0;
}

// Removes "." and ".." levels of an address path (starting with "/"), as a browser does.
std::string RemoveDotSegments(std::string_view path)
{
    std::vector<std::string_view> levels;
    size_t pos = 1;
    bool trailing = false;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view level = path.substr(pos, end - pos);
        trailing = level == "." || level == "..";
        if (level == "..") {
            if (!levels.empty())
                levels.pop_back();
        } else if (level != ".") {
            levels.push_back(level);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& level : levels) {
        out += '/';
        out += level;
    }
    if (trailing || out.empty())
        out += '/';
    return out;
}

// Percent-encodes blanks, control bytes and bytes of 0x80 and above (a source's GBK text is taken
// as characters and sent as their UTF-8 bytes, as the browser does).
std::string EncodeSourceBytes(std::string_view source, bool bGbk)
{
    static const char* const kHex = "0123456789ABCDEF";
    bool plain = true;
    for (const char c : source)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            plain = false;
    if (plain)
        return std::string(source);
    const std::string utf8 = bGbk || !IsValidUtf8(source) ? GbkToUtf8(source) : std::string(source);
    std::string out;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// ---- ContentRule -------------------------------------------------------------------------------

std::vector<std::string> SplitMarkerAlternatives(std::string_view column)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t hash = column.find('#', pos);
        if (hash == std::string_view::npos) {
            out.emplace_back(pos < column.size() ? column.substr(pos) : std::string_view());
            return out;
        }
        out.emplace_back(column.substr(pos, hash - pos));
        pos = hash + 2;
    }
}

void ContentRule::CutContent(std::string& page) const
{
    const auto starts = SplitMarkerAlternatives(add_start);
    const auto ends = SplitMarkerAlternatives(add_end);
    for (size_t i = 0; i < starts.size() && i < ends.size(); ++i) {
        const std::string start = Narrow(starts[i]);
        const std::string end = Narrow(ends[i]);
        const size_t s = page.find(start);
        if (s == std::string::npos)
            continue;
        const size_t e = page.find(end, s);
        if (e == std::string::npos)
            continue;
        page.erase(e + end.size());
        page.erase(0, s);
        return;
    }
}

void ContentRule::DeleteRegion(std::string& page) const
{
    const auto starts = SplitMarkerAlternatives(delete_start);
    const auto ends = SplitMarkerAlternatives(delete_end);
    for (size_t i = 0; i < starts.size() && i < ends.size(); ++i) {
        const std::string start = Narrow(starts[i]);
        const std::string end = Narrow(ends[i]);
        const size_t s = page.find(start);
        if (s == std::string::npos)
            continue;
        if (end.empty()) {
            page.erase(s, start.size());
            return;
        }
        const size_t e = page.find(end, s + 1);
        if (e == std::string::npos)
            continue;
        page.erase(s, e + end.size() - s);
        return;
    }
}

std::string ContentRule::PageLinksOf(const std::string& page) const
{
    const std::string start = Narrow(page_start);
    const size_t s = page.rfind(start);
    return s == std::string::npos ? std::string() : RegionFrom(page, s, Narrow(page_end));
}

void ContentRule::CutPageLinks(std::string& page) const
{
    page = PageLinksOf(page);
}

void ContentRule::CutPageHrefRegion(std::string& page) const
{
    const std::string start = Narrow(page_href_start);
    const size_t s = page.find(start);
    page = s == std::string::npos ? std::string() : RegionFrom(page, s, Narrow(page_href_end));
}

// ---- CContentProcess ---------------------------------------------------------------------------

CContentProcess::CContentProcess() : m_templateFolder(ProgramPaths::DataDir() / "template")
{
    workQueue.Start(kThreadCount, CWorkQueue::kPriorityBelowNormal, {}, "palaver desk picture");
}

CContentProcess::~CContentProcess()
{
    workQueue.Stop();
    lstContentRules.clear();
}

void CContentProcess::LoadContentConf()
{
    LoadContentConf(*CLocalDatabase::GetInstance()->pConfDB);
}

void CContentProcess::LoadContentConf(Database& confDb)
{
    Query q = confDb.ExecQuery("SELECT * FROM content_conf;");
    for (; q.Ok() && !q.Eof(); q.NextRow()) {
        auto rule = std::make_unique<ContentRule>();
        rule->forum_url = q.GetStringField("forum_url");
        rule->template_file = q.GetStringField("template");
        rule->add_start = q.GetStringField("add_start");
        rule->add_end = q.GetStringField("add_end");
        rule->delete_start = q.GetStringField("delete_start");
        rule->delete_end = q.GetStringField("delete_end");
        rule->page_start = q.GetStringField("page_start");
        rule->page_end = q.GetStringField("page_end");
        rule->page_href_start = q.GetStringField("page_href_start");
        rule->page_href_end = q.GetStringField("page_href_end");
        lstContentRules.push_back(std::move(rule));
    }
}

void CContentProcess::AddContentRule(const ContentRule& rule)
{
    lstContentRules.push_back(std::make_unique<ContentRule>(rule));
}

const ContentRule* CContentProcess::FindRule(const std::string& host) const
{
    for (const auto& rule : lstContentRules)
        if (rule->forum_url == host)
            return rule.get();
    return nullptr;
}

bool CContentProcess::FindRule(const std::string& host, ContentRule& rule) const
{
    const ContentRule* found = FindRule(host);
    if (found)
        rule = *found;
    return found != nullptr;
}

std::optional<std::string> CContentProcess::ReadTemplate(const std::string& name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    std::optional<std::string> text = ReadFileStart(m_templateFolder / name, kMaxTemplateBytes);
    if (!text)
        return std::nullopt;
    const size_t zero = text->find('\0');
    if (zero != std::string::npos)
        text->resize(zero);
    return text;
}

std::string CContentProcess::TemplatePath(const std::string& name) const
{
    return (m_templateFolder / name).string();
}

bool CContentProcess::DownloadTopicPage(const std::string& strHost, const std::string& strUrl, W3Client* pClient,
                                        const std::string& strFile, bool bDownloadNow)
{
    return palaver::DownloadTopicPage(strHost, strUrl, *this, pClient, strFile, bDownloadNow);
}

bool CContentProcess::AddPictureItem(std::unique_ptr<WorkItemBase> item)
{
    return workQueue.AddItem(std::move(item));
}

std::vector<std::string> CContentProcess::GetNextPageLinks(TopicPageInfo& record, const std::string& page) const
{
    std::vector<std::string> links;
    const ContentRule* rule = FindRule(record.strHost);
    if (!rule)
        return links;
    std::string region = page;
    rule->CutPageHrefRegion(region);
    region = IsValidUtf8(region) ? region : GbkToUtf8(region);
    static const std::optional<Regex> amp = Regex::Compile("&amp;", RegexOptions{.caseless = true});
    static const std::optional<Regex> href =
        Regex::Compile(R"re(href="(?!javascript)([^"]*)")re", RegexOptions{.caseless = true});
    if (!amp || !href)
        return links;
    if (auto replaced = amp->Replace(region, "&"))
        region = std::move(*replaced);
    std::vector<RegexMatch> matches;
    href->FindAll(region, matches);
    for (const auto& m : matches) {
        std::string link = m.Str(1);
        bool known = false;
        for (const auto& existing : record.lstNextPages)
            if (existing == link) {
                known = true;
                break;
            }
        if (known)
            continue;
        record.lstNextPages.push_back(link);
        links.push_back(std::move(link));
    }
    return links;
}

// ---- Addresses ---------------------------------------------------------------------------------

std::string AddressOrigin(const std::string& address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos)
        return address;
    const size_t slash = address.find_first_of("/?#", scheme + 3);
    return slash == std::string::npos ? address : address.substr(0, slash);
}

std::string PageAddress(const std::string& host, const std::string& url)
{
    if (url.empty())
        return host;
    if (IsWholeAddress(url))
        return url;
    return AddressOrigin(host) + (url.front() == '/' ? url : "/" + url);
}

std::string ResolvePictureAddress(const std::string& source, const std::string& pageAddress, bool bGbkPage)
{
    if (source.empty())
        return {};
    std::string address;
    const std::string scheme = SchemeOf(source);
    if (scheme == "http" || scheme == "https") {
        address = source;
    } else if (!scheme.empty()) {
        return {};
    } else if (!IsWebAddress(pageAddress)) {
        return {}; // a relative source means nothing on a page that is not a web page
    } else if (StartsWith(source, "//")) {
        address = SchemeOf(pageAddress) + ":" + source;
    } else if (source.front() == '/') {
        address = AddressOrigin(pageAddress) + source;
    } else {
        const std::string origin = AddressOrigin(pageAddress);
        std::string path = pageAddress.substr(origin.size());
        path = path.substr(0, path.find_first_of("?#"));
        const size_t slash = path.rfind('/');
        address = origin + (slash == std::string::npos ? "/" : path.substr(0, slash + 1)) + source;
    }
    address = EncodeSourceBytes(address, bGbkPage);
    // Resolve "." and ".." levels of the path, leaving the query alone.
    const std::string origin = AddressOrigin(address);
    if (origin.size() == address.size() || address[origin.size()] != '/')
        return address;
    const size_t query = address.find_first_of("?#", origin.size());
    const std::string path = address.substr(origin.size(), query == std::string::npos ? std::string::npos
                                                                                      : query - origin.size());
    return origin + RemoveDotSegments(path) + (query == std::string::npos ? "" : address.substr(query));
}

std::optional<std::string> PictureCachePath(const std::string& cacheFolder, const std::string& address)
{
    const std::string scheme = SchemeOf(address);
    if ((scheme != "http" && scheme != "https") || cacheFolder.empty() || cacheFolder.back() != '/')
        return std::nullopt;
    const size_t authorityStart = scheme.size() + 3;
    if (address.compare(scheme.size(), 3, "://") != 0)
        return std::nullopt;
    const size_t slash = address.find('/', authorityStart);
    if (slash == std::string::npos)
        return std::nullopt;
    std::string authority = address.substr(authorityStart, slash - authorityStart);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority.substr(0, authority.find(':'));
    if (host.empty())
        return std::nullopt;

    std::string path = address.substr(slash);
    path = path.substr(0, path.find('#'));
    if (const size_t q = path.rfind('?'); q != std::string::npos)
        path.resize(q);
    const size_t lastSlash = path.rfind('/');
    if (const size_t dot = path.rfind('.'); dot != std::string::npos && dot > lastSlash)
        path.resize(dot);

    std::vector<std::string> levels{MakeCacheName(ToLower(host))};
    size_t decodedBytes = host.size();
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos) {
            std::string level = UrlDecode(path.substr(pos, end - pos));
            if (!IsValidUtf8(level))
                level = GbkToUtf8(level);
            if (level == "." || level == ".." || level.empty())
                return std::nullopt;
            decodedBytes += level.size() + 1;
            levels.push_back(MakeCacheName(level));
        }
        pos = end + 1;
    }
    if (levels.size() < 2 || (!path.empty() && path.back() == '/'))
        return std::nullopt;
    std::string relative;
    for (const auto& level : levels) {
        if (level.empty() || level == "." || level == "..")
            return std::nullopt;
        if (!relative.empty())
            relative += '/';
        relative += level;
    }
    if (decodedBytes >= kMaxPicturePathBytes || relative.size() >= kMaxPicturePathBytes)
        return std::nullopt;
    std::string full = cacheFolder + relative;
    if (!IsStrictlyInside(std::filesystem::path(full), std::filesystem::path(cacheFolder)))
        return std::nullopt;
    return full;
}

// ---- Building, pictures, frames ----------------------------------------------------------------

bool BuildLocalPage(std::string& page, const CContentProcess& process, const std::string& host, const std::string& url,
                    std::string_view contentType)
{
    return BuildPage(page, process, host, url, true, contentType);
}

void QueuePictures(const std::string& host, const std::string& url, CContentProcess& process, std::string& page,
                   bool bDownloadNow)
{
    const Regex* re = PictureRegex();
    if (re) {
        std::vector<RegexMatch> matches;
        re->FindAll(page, matches);
        const std::string pageAddress = PageAddress(host, url);
        const std::string cacheFolder = CacheFolderText();
        // A built page is GBK; a page saved as fetched may declare UTF-8.
        const bool bGbkPage = !DeclaresUtf8(page);
        std::unordered_set<std::string_view> seen;
        for (const auto& m : matches) {
            const std::string_view source = m.Group(1);
            if (!seen.insert(source).second)
                continue;
            const std::string address = ResolvePictureAddress(std::string(source), pageAddress, bGbkPage);
            if (address.empty())
                continue;
            const auto path = PictureCachePath(cacheFolder, address);
            if (!path || ::access(path->c_str(), R_OK) == 0)
                continue;
            process.AddPictureItem(std::make_unique<CPreDownloadPicWorkItem>(address, pageAddress, *path, bDownloadNow));
        }
    }
    RemoveFrames(page);
}

bool RemoveFrames(std::string& page)
{
    const Regex* re = FrameRegex();
    if (!re || !re->Contains(page))
        return false;
    auto replaced = re->Replace(page, "");
    if (!replaced)
        return false;
    page = std::move(*replaced);
    return true;
}

// ---- Fetching ----------------------------------------------------------------------------------

namespace {

// The client that reaches url (a path of host's site, or a whole address): the given one when the
// page is on its server, else a temporary one.
W3Client* ClientFor(W3Client* client, const std::string& host, const std::string& url, W3Route& route)
{
    return route.Use(client, Utf8ToGbk(host), Utf8ToGbk(url), kPageAgent) ? route.Client() : nullptr;
}

// Where a fetched page goes: its offline file, and the address it was asked at (which the failure
// pages name).
struct PageTarget
{
    const std::string& path;
    std::string address;
};

// Writes a failure page unless a good copy is there: a placeholder, an earlier failure or nothing
// is replaced, so the tab shows what happened and opening the topic again fetches it again.
void WriteFailurePage(const std::string& path, const std::string& page)
{
    if (!HasGoodOfflineCopy(path))
        WriteOfflinePage(path, page);
}

void WriteErrorPage(const PageTarget& target, const std::string& strStatus)
{
    WriteFailurePage(target.path, NetworkErrorPage(strStatus, target.address));
}

void WriteErrorPage(const PageTarget& target, long status)
{
    WriteErrorPage(target, std::to_string(status));
}

// The same for a request that brought no whole answer (the server could not be reached, the answer
// broke off, redirected for ever or was too large): the page names what the transfer failed on. A
// transfer the thread's owner stopped (the program is closing) leaves the file as it is.
void WriteTransferErrorPage(const PageTarget& target, const std::string& strError)
{
    if (CurrentThreadStopRequested())
        return;
    // The client's text is "request failed...: <reason>" for a failure of the transfer itself.
    const size_t colon = strError.rfind(": ");
    std::string reason;
    for (const char c : colon == std::string::npos ? strError : strError.substr(colon + 2))
        if (c >= ' ' && c <= '~' && c != '<' && c != '>' && c != '&')
            reason += c; // the title's text, never markup
    WriteErrorPage(target, reason.empty() ? std::string("request failed") : reason);
}

// Builds the offline page of a fetched one; when the site's template cannot be read, the failure
// page naming it takes the page's place and nothing is kept.
bool BuildOrTell(std::string& page, const CContentProcess& process, const std::string& host, const std::string& url,
                 const PageTarget& target, bool bInsertBase, std::string_view contentType)
{
    if (BuildPage(page, process, host, url, bInsertBase, contentType))
        return true;
    const ContentRule* rule = process.FindRule(host);
    WriteFailurePage(target.path, MissingTemplatePage(process.TemplatePath(rule ? rule->template_file : ""),
                                                      target.address));
    return false;
}

// Sends a request for route's path; on failure the reason is in *pstrError.
bool SendRequest(W3Client* client, const W3Route& route, W3RequestHandle& request, int kind,
                 const std::vector<HttpArgument>& fields, std::string* pstrError)
{
    if (!client) {
        *pstrError = "invalid address";
        return false;
    }
    return client->RequestOnHandle(route.Path(), &request, kind, {}, fields, pstrError) && request;
}

} // namespace

bool DownloadTopicPage(const std::string& host, const std::string& url, CContentProcess& process, W3Client* client,
                       const std::string& localPath, bool bDownloadNow)
{
    const PageTarget target{localPath, PageAddress(host, url)};
    W3Route route;
    W3Client* c = ClientFor(client, host, url, route);
    W3RequestHandle request;
    std::string error;
    if (!SendRequest(c, route, request, kRequestGet, {}, &error)) {
        WriteTransferErrorPage(target, error);
        return false;
    }
    const long status = request->StatusCode();
    if (status <= 0)
        return false;
    if (status != 200) {
        WriteErrorPage(target, status);
        return false;
    }
    std::string page = request->Body();
    const std::string contentType = request->GetHeader("Content-Type");
    request.reset();
    if (page.empty()) {
        WriteErrorPage(target, std::string(kEmptyAnswerStatus));
        return false;
    }
    if (!BuildOrTell(page, process, host, url, target, true, contentType))
        return false;
    if (page.empty()) {
        WriteErrorPage(target, status);
        return false;
    }
    QueuePictures(host, url, process, page, bDownloadNow);
    return WriteOfflinePage(localPath, page);
}

bool PostTopicPage(CContentProcess& process, W3Client* client, const TopicPageInfo& record)
{
    // The form fields travel with the request alone, so a shared client's own fields are never
    // touched.
    std::vector<HttpArgument> fields;
    for (const auto& field : SplitTokens(record.strPostData, "&")) {
        const size_t eq = field.find('=');
        fields.push_back(HttpArgument{FormBodyToAnsi(field.substr(0, eq)),
                                      eq == std::string::npos ? "" : FormBodyToAnsi(field.substr(eq + 1)), false});
    }
    W3Route route;
    W3Client* c = ClientFor(client, record.strHost, record.strUrl, route);
    W3RequestHandle request;
    const PageTarget target{record.strBookMark.empty() ? record.strLocalName : record.strBookMark,
                            PageAddress(record.strHost, record.strUrl)};
    std::string error;
    if (!SendRequest(c, route, request, kRequestPostForm, fields, &error)) {
        WriteTransferErrorPage(target, error);
        return false;
    }
    const long status = request->StatusCode();
    if (status != 200) {
        if (status > 0)
            WriteErrorPage(target, status);
        return false;
    }
    std::string page = request->Body();
    if (page.empty()) {
        WriteErrorPage(target, std::string(kEmptyAnswerStatus));
        return false;
    }
    if (!BuildOrTell(page, process, record.strHost, record.strUrl, target, true, request->GetHeader("Content-Type")))
        return false;
    if (page.empty()) {
        WriteErrorPage(target, status);
        return false;
    }
    return WriteOfflinePage(target.path, page);
}

NewFolderRead ReadTopicIntoNewFolder(W3Client* client, const std::string& host, CContentProcess& process,
                                     const std::string& url)
{
    NewFolderRead result;
    const std::string folder = CreateCacheGuidFolder();
    if (folder.empty())
        return result;
    W3Route route;
    W3Client* c = ClientFor(client, host, url, route);
    W3RequestHandle request;
    if (!c || !c->RequestOnHandle(route.Path(), &request, kRequestGet) || !request ||
        request->StatusCode() <= 0) {
        DeleteFolderTree(folder);
        result.strPath = folder + "/error_page.html";
        return result;
    }
    result.strPath = folder + "/" + UrlToLocalPageName(url);
    const PageTarget target{result.strPath, PageAddress(host, url)};
    const long status = request->StatusCode();
    if (status != 200) {
        WriteErrorPage(target, status);
        return result;
    }
    std::string page = request->Body();
    if (page.empty()) {
        WriteErrorPage(target, std::string(kEmptyAnswerStatus));
        return result;
    }
    if (!BuildOrTell(page, process, host, url, target, false, request->GetHeader("Content-Type")))
        return result;
    if (page.empty()) {
        WriteErrorPage(target, status);
        return result;
    }
    result.bSaved = WriteOfflinePage(result.strPath, page);
    return result;
}

} // namespace palaver
