#pragma once
// CFeedbackSignOn: the address at which the feedback command opens the maker's feedback site.
//
// When the user is logged in at the feedback site (through the embedded browser), the address goes
// through the site's sign-on check, so the user arrives signed in: the user's id at the site (a field
// of its login cookie), the MD5 of the stored user name and a check code the site's GUID service
// gives for the id. Otherwise it is the plain topic page.
//
// The site's base address (scheme and host) and the login cookie's field name are deployment data,
// read from feedback_site.ini in the data folder ([FeedbackSite] BaseUrl, CookieField). The check
// code request runs on the object's own thread with a time limit, so the user-interface thread
// never waits on the site; every value is percent-encoded (as GBK, the site's code page) in the
// addresses.

#include "MessageQueue.h"
#include "TextUtil.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QObject;

namespace palaver {

class CCookieSetting;
class W3Client;

struct FeedbackSiteConfig
{
    std::string strBaseUrl;     // "http://host[:port]", no trailing "/"; empty: no feedback site
    std::string strCookieField; // field of the login cookie that holds the user's id
    std::chrono::milliseconds timeout{15000}; // the whole check-code request
};

// Reads [FeedbackSite] BaseUrl, CookieField and TimeoutMs; false when the file cannot be read.
bool LoadFeedbackSiteConfig(const std::filesystem::path& iniFile, FeedbackSiteConfig& config);

class CFeedbackSignOn
{
public:
    static constexpr const char* kLoginCookie = "KzUserCenterLogin";
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;

    // pCookies: the site login settings, or null for CCookieSetting::GetInstance(). Starts the thread.
    explicit CFeedbackSignOn(FeedbackSiteConfig config, CCookieSetting* pCookies = nullptr);
    CFeedbackSignOn(const CFeedbackSignOn&) = delete;
    CFeedbackSignOn& operator=(const CFeedbackSignOn&) = delete;
    ~CFeedbackSignOn();

    // The process-wide object, made on first use from feedback_site.ini; destroyed by DestroyInstance
    // or at exit.
    static CFeedbackSignOn* GetInstance();
    static void DestroyInstance();

    // Builds the address on the object's thread and calls done there with it ("" when no feedback
    // site is configured). Never called once the object is stopped.
    void RequestSignOnAddress(const std::string& subjectId, std::function<void(const std::string&)> done);
    // The same for a window (call it on the window's thread): done runs on that thread, and only while
    // the window lives.
    void RequestSignOnAddress(const std::string& subjectId, QObject* receiver,
                              std::function<void(const std::string&)> done);
    // Ends the thread; a request under way is cancelled, queued ones are dropped.
    void Stop();

    // The address itself, on the caller's thread (the object's thread, or a test): logged out, the
    // topic page; logged in, the sign-on check with a fresh check code (empty when the request
    // failed).
    std::string GetSignOnAddress(const std::string& subjectId);
    // One GET of address; the body (GBK) as text. False, text unchanged, when the site cannot be
    // reached, does not answer 2xx in time, or the answer is too long.
    bool FetchText(const std::string& address, std::string& text);
    // 32 lower-case hexadecimal digits of the MD5 of the text's GBK bytes.
    static std::string Md5Hex(const std::string& text);

    const FeedbackSiteConfig& Config() const { return m_config; }

private:
    void ThreadProc();
    CCookieSetting& Cookies() const;

    const FeedbackSiteConfig m_config;
    CCookieSetting* m_pCookies;
    std::unique_ptr<W3Client> pClient;
    std::string strUin;
    std::string strAccount;
    std::string strAccountDigest;
    std::string strLoginCheckCode;
    MessageQueue m_queue;
    std::thread m_thread;
};

// Guards the creation of the process-wide object.
extern CSpinCriticalSection g_csFeedbackSignOn;

} // namespace palaver
