/*
 * Builds the address that opens the feedback site, either a plain topic page or a sign-on link
 * carrying the user's id, name digest and a check code. A request is queued as a SignOnJob, taken
 * by ThreadProc on the object's own thread, turned into an address by GetSignOnAddress and handed
 * to the job's callback. The sign-on branch needs one HTTP GET through FetchText, which is why the
 * work is kept off the caller's thread. The process-wide object is created lazily under a lock,
 * and Stop has to end the thread before the client and queue go away.
 */
#include "FeedbackSignOn.h"

#include "CookieSetting.h"
#include "CrashReport.h"
#include "IniFile.h"
#include "ProgramPaths.h"
#include "UiTarget.h"
#include "W3Client.h"

#include <atomic>
#include <cstdlib>

namespace palaver {

CSpinCriticalSection g_csFeedbackSignOn;

namespace {

constexpr uint32_t kSignOnJob = 1;
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; )";
constexpr const char* kGuidPath = "/Api/ApiGuid.aspx?uin=";
constexpr const char* kTopicPath = "/Detail.aspx?subjectID=";
constexpr const char* kSignOnPath = "/Api/ApiLoginCheck.aspx?subjectId=";

std::atomic<CFeedbackSignOn*> g_pFeedbackSignOn{nullptr};
std::unique_ptr<CFeedbackSignOn> g_feedbackSignOnOwner;

struct SignOnJob
{
    std::string strSubjectId;
    std::function<void(const std::string&)> done;
};

// A value as the site reads it: GBK bytes, percent-encoded.
std::string Encode(const std::string& text)
{
    return UrlEncode(WideToAnsi(text));
}

// Only "http(s)://host[:port]" with nothing behind it is a base address.
bool IsSiteAddress(const std::string& address)
{
    std::string site;
    std::string rest;
    SplitSiteUrl(address, site, rest);
    return !site.empty() && site == address && address.find_first_of("?#@ ") == std::string::npos;
}

} // namespace

bool LoadFeedbackSiteConfig(const std::filesystem::path& iniFile, FeedbackSiteConfig& config)
{
    IniFile ini;
    // On failure config keeps what the caller put in it. GetInstance ignores the result, so a
    // missing file leaves the base address empty and later requests answer with an empty address.
    if (!ini.Load(iniFile))
        return false;
    config.strBaseUrl = Trim(ini.GetString("FeedbackSite", "BaseUrl"));
    while (!config.strBaseUrl.empty() && config.strBaseUrl.back() == '/')
        config.strBaseUrl.pop_back();
    config.strCookieField = Trim(ini.GetString("FeedbackSite", "CookieField"));
    // The present timeout serves as the default, and a zero or negative value in the file leaves
    // it unchanged.
    const long long timeout = ini.GetInt("FeedbackSite", "TimeoutMs", config.timeout.count());
    if (timeout > 0)
        config.timeout = std::chrono::milliseconds(timeout);
    return true;
}

CFeedbackSignOn::CFeedbackSignOn(FeedbackSiteConfig config, CCookieSetting* pCookies)
    : m_config(std::move(config)), m_pCookies(pCookies), pClient(std::make_unique<W3Client>())
{
    W3Timeouts timeouts;
    // Connecting may not outlast the whole request: with TimeoutMs=3000 a longer connect limit
    // comes down to 3000 ms.
    timeouts.connect = std::min(timeouts.connect, m_config.timeout);
    timeouts.total = m_config.timeout;
    pClient->SetTimeouts(timeouts);
    pClient->SetMaxBodyBytes(kMaxAnswerBytes);
    // Started last, because ThreadProc uses the client and the queue at once and the client must
    // already have its limits.
    m_thread = std::thread([this] { RunThreadBody(kCrashLabelThread, [this] { ThreadProc(); }); });
}

CFeedbackSignOn::~CFeedbackSignOn()
{
    Stop();
}

CFeedbackSignOn* CFeedbackSignOn::GetInstance()
{
    // The acquire load pairs with the release store below, so a caller that sees the pointer
    // without locking also sees the finished object. The second look under the lock stops two
    // first callers from each making one.
    CFeedbackSignOn* instance = g_pFeedbackSignOn.load(std::memory_order_acquire);
    if (instance)
        return instance;
    CScopedLock lock(g_csFeedbackSignOn);
    instance = g_pFeedbackSignOn.load(std::memory_order_relaxed);
    if (instance)
        return instance;
    FeedbackSiteConfig config;
    LoadFeedbackSiteConfig(ProgramPaths::DataDir() / "feedback_site.ini", config);
    g_feedbackSignOnOwner = std::make_unique<CFeedbackSignOn>(std::move(config));
    instance = g_feedbackSignOnOwner.get();
    g_pFeedbackSignOn.store(instance, std::memory_order_release);
    // Guarded by the same lock. An object made again after DestroyInstance does not register the
    // exit handler twice.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(&CFeedbackSignOn::DestroyInstance);
    }
    return instance;
}

void CFeedbackSignOn::DestroyInstance()
{
    // The object is moved out under the lock but destroyed after it is released, since its
    // destructor joins the thread and would otherwise keep others spinning on the lock. Pointers
    // obtained from GetInstance earlier are dead afterwards.
    std::unique_ptr<CFeedbackSignOn> owner;
    {
        CScopedLock lock(g_csFeedbackSignOn);
        g_pFeedbackSignOn.store(nullptr, std::memory_order_release);
        owner = std::move(g_feedbackSignOnOwner);
    }
    owner.reset();
}

void CFeedbackSignOn::Stop()
{
    // The order matters: finishing the queue stops the loop, cancelling breaks off a request the
    // thread is waiting in, and then the join can return. The joinable test lets the destructor
    // call this again after an explicit Stop.
    m_queue.Finish();
    pClient->Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void CFeedbackSignOn::RequestSignOnAddress(const std::string& subjectId, std::function<void(const std::string&)> done)
{
    auto job = std::make_unique<SignOnJob>();
    job->strSubjectId = subjectId;
    job->done = std::move(done);
    m_queue.Post(Message::With<SignOnJob>(kSignOnJob, std::move(job)));
}

void CFeedbackSignOn::RequestSignOnAddress(const std::string& subjectId, QObject* receiver,
                                           std::function<void(const std::string&)> done)
{
    // The target is made here, on the window's thread. The inner call captures done and address by
    // value because it runs later, when the worker has moved on.
    RequestSignOnAddress(subjectId, [target = CUiTarget(receiver), done = std::move(done)](const std::string& address) {
        target.Post([done, address] { done(address); });
    });
}

void CFeedbackSignOn::ThreadProc()
{
    Message msg;
    while (m_queue.Get(msg)) {
        std::unique_ptr<SignOnJob> job = msg.Take<SignOnJob>();
        if (!job)
            continue;
        const std::string address = GetSignOnAddress(job->strSubjectId);
        // Checked after the request, which may have taken seconds: if Stop came meanwhile, the
        // result is dropped.
        if (job->done && !m_queue.IsFinished())
            job->done(address);
    }
}

CCookieSetting& CFeedbackSignOn::Cookies() const
{
    return m_pCookies ? *m_pCookies : *CCookieSetting::GetInstance();
}

// Leaves its intermediate values in members without a lock, so two calls on one object must not
// overlap.
std::string CFeedbackSignOn::GetSignOnAddress(const std::string& subjectId)
{
    const std::string& base = m_config.strBaseUrl;
    if (!IsSiteAddress(base))
        return {};
    const std::string guidAddress = base + kGuidPath;
    std::string domain;
    // Login is judged for the GUID address, the same one the cookie field is read for; domain then
    // selects the stored user name.
    if (!Cookies().IsLoggedIn(guidAddress, domain))
        return base + kTopicPath + Encode(subjectId);
    strAccount = Cookies().GetUserName(domain);
    strUin = Cookies().GetCookieField(guidAddress, kLoginCookie, m_config.strCookieField);
    strAccountDigest = Md5Hex(strAccount);
    // A check code belongs to one request: when this one fails, none is sent rather than an old one.
    std::string code;
    strLoginCheckCode = FetchText(guidAddress + Encode(strUin), code) ? Trim(code) : std::string();
    return base + kSignOnPath + Encode(subjectId) + "&uin=" + Encode(strUin) + "&account=" + strAccountDigest +
           "&checkCode=" + Encode(strLoginCheckCode);
}

bool CFeedbackSignOn::FetchText(const std::string& address, std::string& text)
{
    std::string site;
    std::string rest;
    SplitSiteUrl(address, site, rest);
    if (site.empty())
        return false;
    if (!pClient->ConnectUrl(site, {}, {}, kUserAgent))
        return false;
    W3RequestHandle hRequest;
    // The status is read only if the request itself succeeded. Integer division accepts 200 to
    // 299, so a 302 gives 3 and counts as failure. Close follows in either case.
    const bool ok = pClient->RequestOnHandle(rest.empty() ? "/" : rest, &hRequest, kRequestGet, {}) &&
                    hRequest->StatusCode() / 100 == 2;
    pClient->Close();
    if (!ok)
        return false;
    text = AnsiToWide(hRequest->Body());
    return true;
}

std::string CFeedbackSignOn::Md5Hex(const std::string& text)
{
    // The digest depends on the bytes, so the text is converted first; the same name hashed as
    // UTF-8 would give another value for non-ASCII characters.
    const std::string bytes = WideToAnsi(text);
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.data(), bytes.size());
    unsigned char digest[16] = {};
    MD5Final(digest, context);
    return HexLower(digest, sizeof digest);
}

} // namespace palaver
