#include "CookieSetting.h"

#include "Charset.h"
#include "FileUtil.h"
#include "ProgramPaths.h"
#include "Regex.h"
#include "TextUtil.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <libpsl.h>
#include <memory>

namespace palaver {

namespace {

std::mutex g_csCookieSetting;
std::atomic<CCookieSetting*> g_pInstance{nullptr};
std::unique_ptr<CCookieSetting> g_instanceOwner;

struct PslDeleter
{
    void operator()(psl_ctx_t* ctx) const { psl_free(ctx); }
};

// The public-suffix list: the system's current file when present, else the one built into libpsl.
const psl_ctx_t* PublicSuffixes()
{
    static const std::unique_ptr<psl_ctx_t, PslDeleter> latest(psl_latest(nullptr));
    return latest ? latest.get() : psl_builtin();
}

bool IsIpv4(const std::string& host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<Regex> CompileFor(const std::string& pattern, const std::string& text)
{
    RegexOptions options;
    options.caseless = true;
    options.utf = IsValidUtf8(text) && IsValidUtf8(pattern);
    return Regex::Compile(pattern, options);
}

} // namespace

CCookieSetting::CCookieSetting() = default;

CCookieSetting::CCookieSetting(const std::filesystem::path& settingFile)
{
    LoadFile(settingFile);
}

CCookieSetting* CCookieSetting::GetInstance()
{
    CCookieSetting* instance = g_pInstance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard lock(g_csCookieSetting);
    instance = g_pInstance.load(std::memory_order_relaxed);
    if (instance)
        return instance;
    g_instanceOwner = std::make_unique<CCookieSetting>(ProgramPaths::ConfigDir() / "Cookie.setting");
    instance = g_instanceOwner.get();
    g_pInstance.store(instance, std::memory_order_release);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(&CCookieSetting::DestroyInstance);
    }
    return instance;
}

void CCookieSetting::DestroyInstance()
{
    std::lock_guard lock(g_csCookieSetting);
    g_pInstance.store(nullptr, std::memory_order_release);
    g_instanceOwner.reset();
}

bool CCookieSetting::LoadFile(const std::filesystem::path& settingFile)
{
    const std::optional<std::string> bytes = ReadFileBytes(settingFile);
    if (!bytes)
        return false;
    std::lock_guard lock(m_mutex);
    size_t start = 0;
    while (start < bytes->size()) {
        size_t end = bytes->find('\n', start);
        if (end == std::string::npos)
            end = bytes->size();
        const std::string_view raw = std::string_view(*bytes).substr(start, end - start);
        start = end + 1;
        if (raw.size() > kMaxLineBytes)
            continue;
        const std::string line = Trim(AnsiToWide(raw));
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = SplitTokens(line, " ");
        if (fields.size() < 3)
            continue;
        const std::string& kind = fields[0];
        const std::string domain = ToLower(fields[1]);
        const std::string& value = fields[2];
        if (kind == "login")
            mapLoginMarks[domain].push_back(value);
        else if (kind == "logout")
            mapLogoutMark[domain] = value;
        else if (kind == "success")
            mapSuccessMark[domain] = value;
        else if (kind == "usertag")
            mapUserTag[domain] = value;
        else if (kind == "pswtag")
            mapPswTag[domain] = value;
    }
    return true;
}

std::string CCookieSetting::GetDomain(const std::string& url)
{
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos)
        return {};
    std::string authority = url.substr(slashes + 2);
    authority.erase(std::min(authority.find_first_of("/?#\\"), authority.size()));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return {};
        port = host.substr(close + 1);
        host.erase(close + 1);
    } else {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = host.substr(colon);
            host.erase(colon);
        }
    }
    host = ToLower(host);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return {};
    std::string domain;
    if (host[0] == '[' || IsIpv4(host)) {
        domain = host;
    } else if (host.find('.') == std::string::npos) {
        return {};
    } else {
        const char* registrable = psl_registrable_domain(PublicSuffixes(), host.c_str());
        // A host that is itself a public suffix has no registrable part: it stands for itself.
        domain = registrable ? registrable : host;
    }
    if (port.size() > 1)
        domain += port;
    return domain;
}

void CCookieSetting::SplitUrl(const std::string& url, std::string& domain, std::string& path)
{
    domain = GetDomain(url);
    path.clear();
    // The host ends at the first "/", "?" or "#": a slash inside a query is not the path's.
    const size_t slashes = url.find("//");
    if (slashes != std::string::npos) {
        const size_t end = url.find_first_of("/?#", slashes + 2);
        if (end != std::string::npos)
            path = url.substr(url[end] == '/' ? end + 1 : end);
    }
    if (path.empty())
        path = "blank";
}

bool CCookieSetting::IsLoggedIn(const std::string& url, std::string& domain)
{
    std::lock_guard lock(m_mutex);
    domain = GetDomain(url);
    const auto it = mapLoggedIn.find(domain);
    return it != mapLoggedIn.end() && it->second;
}

bool CCookieSetting::IsLoginPage(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos)
        return false;
    const std::string after = url.substr(slashes + 2);
    if (after.empty())
        return false;
    const auto it = mapLoginMarks.find(GetDomain(url));
    if (it == mapLoginMarks.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& mark) { return after.find(mark) != std::string::npos; });
}

bool CCookieSetting::IsLogoutPath(const std::string& domain, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapLogoutMark.find(domain);
    return it != mapLogoutMark.end() && path.find(it->second) != std::string::npos;
}

int CCookieSetting::CheckLoginState(const std::string& url, std::string& domain)
{
    std::lock_guard lock(m_mutex);
    std::string path;
    SplitUrl(url, domain, path);
    if (IsLogoutPath(domain, path)) {
        mapLoggedIn[domain] = false;
        return kLoggedOut;
    }
    const auto mark = mapSuccessMark.find(domain);
    const std::string success = mark == mapSuccessMark.end() ? std::string() : mark->second;
    if (path.find(success) != std::string::npos) {
        mapLoggedIn[domain] = true;
        return kLoggedIn;
    }
    return kNothingLearnt;
}

int CCookieSetting::CheckLoginStateEx(const std::string& url, const std::string& cookieText, std::string& domain)
{
    std::lock_guard lock(m_mutex);
    std::string path;
    SplitUrl(url, domain, path);
    const std::string withoutQuery = GetUrlWithoutQuery(url);
    if (IsLogoutPath(domain, path)) {
        ForgetCookies(domain);
        mapLoggedIn[domain] = false;
        return kLoggedOut;
    }
    StoreCookies(domain, cookieText);
    const auto mark = mapSuccessMark.find(domain);
    const std::string success = mark == mapSuccessMark.end() ? std::string() : mark->second;
    if (withoutQuery.find(success) != std::string::npos) {
        mapLoggedIn[domain] = true;
        return kLoggedIn;
    }
    return kNothingLearnt;
}

void CCookieSetting::ForgetCookies(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    mapCookies.erase(domain);
}

void CCookieSetting::StoreCookies(const std::string& domain, const std::string& cookieText)
{
    if (cookieText.empty())
        return;
    std::lock_guard lock(m_mutex);
    auto& cookies = mapCookies[domain];
    for (const auto& [name, value] : ParseCookiePairs(cookieText)) {
        CapturedCookie captured;
        if (ParseQueryFields(captured.mapFields, value)) {
            captured.nType = 1;
        } else {
            captured.mapFields.clear();
            captured.strValue = value;
            captured.nType = 0;
        }
        cookies[name] = std::move(captured);
    }
    if (cookies.empty())
        mapCookies.erase(domain);
}

std::string CCookieSetting::GetCookieField(const std::string& url, const std::string& cookieName,
                                           const std::string& fieldName)
{
    std::lock_guard lock(m_mutex);
    const auto site = mapCookies.find(GetDomain(url));
    if (site == mapCookies.end())
        return {};
    const auto cookie = site->second.find(cookieName);
    if (cookie == site->second.end() || cookie->second.nType != 1)
        return {};
    const auto field = cookie->second.mapFields.find(fieldName);
    return field == cookie->second.mapFields.end() ? std::string() : field->second;
}

void CCookieSetting::SetUserName(const std::string& url, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    mapUserName[GetDomain(url)] = name;
}

std::string CCookieSetting::GetUserName(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapUserName.find(domain);
    return it == mapUserName.end() ? std::string() : it->second;
}

int CCookieSetting::RemoveUserName(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(mapUserName.erase(domain));
}

std::string CCookieSetting::GetUserTag(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapUserTag.find(GetDomain(url));
    return it == mapUserTag.end() ? std::string() : it->second;
}

std::vector<std::string> CCookieSetting::GetLoginMarks(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapLoginMarks.find(domain);
    return it == mapLoginMarks.end() ? std::vector<std::string>{} : it->second;
}

std::string CCookieSetting::GetLogoutMark(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapLogoutMark.find(domain);
    return it == mapLogoutMark.end() ? std::string() : it->second;
}

std::string CCookieSetting::GetSuccessMark(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapSuccessMark.find(domain);
    return it == mapSuccessMark.end() ? std::string() : it->second;
}

std::string CCookieSetting::GetPswTag(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapPswTag.find(domain);
    return it == mapPswTag.end() ? std::string() : it->second;
}

std::map<std::string, CapturedCookie> CCookieSetting::GetCookies(const std::string& domain)
{
    std::lock_guard lock(m_mutex);
    const auto it = mapCookies.find(domain);
    return it == mapCookies.end() ? std::map<std::string, CapturedCookie>{} : it->second;
}

// ---------------------------------------------------------------------------------------------

std::string RegexFirstCapture(const std::string& pattern, const std::string& text)
{
    const std::optional<Regex> regex = CompileFor(pattern, text);
    RegexMatch match;
    if (!regex || regex->Search(text, &match) != RegexResult::Match)
        return {};
    return match.Str(1);
}

void RegexCaptureAll(const std::string& text, const std::string& pattern, std::vector<std::string>& out)
{
    const std::optional<Regex> regex = CompileFor(pattern, text);
    if (!regex)
        return;
    std::vector<RegexMatch> matches;
    regex->FindAll(text, matches);
    for (const RegexMatch& m : matches) {
        for (size_t i = 0; i < m.groups.size(); ++i)
            out.push_back(m.Str(i));
    }
}

void SplitSiteUrl(const std::string& url, std::string& site, std::string& rest)
{
    const std::optional<Regex> regex = CompileFor("(https?://[^/]*)(.*)", url);
    RegexMatch match;
    if (!regex || regex->Search(url, &match) != RegexResult::Match)
        return;
    site = match.Str(1);
    rest = match.Str(2);
}

bool IsViewTopicUrl(const std::string& url)
{
    const std::optional<Regex> page = CompileFor("/(ViewTopic.aspx)\\?", url);
    return page && page->Contains(url) && !RegexFirstCapture("URL=([^&]*)", url).empty();
}

std::string GetUrlWithoutQuery(const std::string& url)
{
    std::string rest = RegexFirstCapture("//([^\\?]*)", url);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return rest;
}

std::map<std::string, std::string> ParseCookiePairs(const std::string& cookieText)
{
    std::map<std::string, std::string> pairs;
    std::vector<std::string> parts;
    RegexCaptureAll(cookieText, "([^=;\\s]*)=([^;]*)", parts);
    for (size_t i = 0; i + 2 < parts.size(); i += 3)
        pairs[parts[i + 1]] = parts[i + 2];
    return pairs;
}

bool ParseQueryFields(std::map<std::string, std::string>& fields, const std::string& value)
{
    std::vector<std::string> parts;
    RegexCaptureAll(value, "([^=]*)=([^&]*)&?", parts);
    for (size_t i = 0; i + 2 < parts.size(); i += 3)
        fields[parts[i + 1]] = parts[i + 2];
    return parts.size() >= 3;
}

} // namespace palaver
