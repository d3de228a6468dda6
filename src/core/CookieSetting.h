#pragma once
// Site login settings: which addresses of a forum site mean "logged in" and "logged out", read from
// config/Cookie.setting, and what the program has learnt since it started: the login state per
// site, the cookies captured from the browser's navigations and the user name shown per site.
//
// Every table is keyed by a site's registrable domain in lower case (the public-suffix list decides,
// so bbs.a.com.cn and www.b.com.cn stay apart), followed by ":port" when the address names a port.
//
// Cookie.setting is GBK text, one setting a line: KIND DOMAIN VALUE, fields separated by spaces; kinds
// are login (any number per site), logout, success, usertag and pswtag; "#" starts a comment line.
//
// The small regular-expression helpers on addresses and cookie texts used by the engine and the
// reply code live here too; they keep no state.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace palaver {

struct CapturedCookie
{
    std::string strValue;                           // the whole value when it is plain
    std::map<std::string, std::string> mapFields;   // the fields when it is a list of key=value
    int nType = 0;                                  // 0 plain, 1 fields
};

class CCookieSetting
{
public:
    enum LoginState { kNothingLearnt = 0, kLoggedIn = 1, kLoggedOut = 2 };
    static constexpr size_t kMaxLineBytes = 511;

    CCookieSetting();
    // Loads the file; a missing or unreadable file leaves every table empty.
    explicit CCookieSetting(const std::filesystem::path& settingFile);
    CCookieSetting(const CCookieSetting&) = delete;
    CCookieSetting& operator=(const CCookieSetting&) = delete;

    // The process-wide settings, loaded from config/Cookie.setting under the home folder on first use.
    static CCookieSetting* GetInstance();
    static void DestroyInstance();

    // Adds the settings of the file to the tables; false when it cannot be read. Lines longer than
    // kMaxLineBytes are skipped; the rest of the file is still read.
    bool LoadFile(const std::filesystem::path& settingFile);

    static std::string GetDomain(const std::string& url);
    // Domain as GetDomain; path: the text after the first "/" behind the host (query included), or
    // "blank" when that is empty.
    static void SplitUrl(const std::string& url, std::string& domain, std::string& path);

    bool IsLoggedIn(const std::string& url, std::string& domain);
    bool IsLoginPage(const std::string& url);
    int CheckLoginState(const std::string& url, std::string& domain);
    int CheckLoginStateEx(const std::string& url, const std::string& cookieText, std::string& domain);
    bool IsLogoutPath(const std::string& domain, const std::string& path);
    void ForgetCookies(const std::string& domain);
    void StoreCookies(const std::string& domain, const std::string& cookieText);
    std::string GetCookieField(const std::string& url, const std::string& cookieName, const std::string& fieldName);
    void SetUserName(const std::string& url, const std::string& name);
    std::string GetUserName(const std::string& domain);
    int RemoveUserName(const std::string& domain);
    std::string GetUserTag(const std::string& url);

    // What the file said, for the options pages and tests.
    std::vector<std::string> GetLoginMarks(const std::string& domain);
    std::string GetLogoutMark(const std::string& domain);
    std::string GetSuccessMark(const std::string& domain);
    std::string GetPswTag(const std::string& domain);
    std::map<std::string, CapturedCookie> GetCookies(const std::string& domain);

private:
    std::recursive_mutex m_mutex;
    std::map<std::string, std::map<std::string, CapturedCookie>> mapCookies;
    std::map<std::string, std::string> mapLogoutMark;
    std::map<std::string, std::vector<std::string>> mapLoginMarks;
    std::map<std::string, std::string> mapSuccessMark;
    std::map<std::string, bool> mapLoggedIn;
    std::map<std::string, std::string> mapUserName;
    std::map<std::string, std::string> mapUserTag;
    std::map<std::string, std::string> mapPswTag;
};

// Capture group 1 of the first match of pattern (Perl syntax, letter case ignored); "" when none.
std::string RegexFirstCapture(const std::string& pattern, const std::string& text);
// For each successive match: the whole match, then its capture groups ("" for a group not taken).
void RegexCaptureAll(const std::string& text, const std::string& pattern, std::vector<std::string>& out);
// site = scheme and host, rest = the remainder; both untouched when url is not http(s).
void SplitSiteUrl(const std::string& url, std::string& site, std::string& rest);
bool IsViewTopicUrl(const std::string& url);
// The address after "//" up to the first "?", one trailing "/" removed; "" without "//".
std::string GetUrlWithoutQuery(const std::string& url);
// name=value pairs of a Cookie header text; a later name replaces an earlier one.
std::map<std::string, std::string> ParseCookiePairs(const std::string& cookieText);
// key=value fields joined by "&"; true when there was at least one.
bool ParseQueryFields(std::map<std::string, std::string>& fields, const std::string& value);

} // namespace palaver
