/*
 * Runs two background threads, one posting replies and one fetching verification pictures, each
 * fed by its own message queue. A request goes from PostRequest() through MessageLoop() to
 * Dispatch(), which picks the poster by site, and the same object then returns to the main window.
 * Picture jobs end in a callback instead. Queues, flags, posters and the count of live threads sit
 * in one State that each thread co-owns, which lets Stop() give up waiting without pulling data
 * from under a running thread.
 */
#include "ReplyThread.h"

#include "CacheFiles.h"
#include "CookieSetting.h"
#include "CrashReport.h"
#include "FileUtil.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ProgramPaths.h"
#include "ReplyPosters.h"
#include "ReplySites.h"
#include "ThreadStop.h"
#include "ThreadUtil.h"
#include "W3Client.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

CSpinCriticalSection g_csReplyThread;

namespace {

std::atomic<CReplyThread*> g_pReplyThread{nullptr};
// Written only under g_csReplyThread; the atomic pointer above mirrors it so that GetInstance()
// can usually answer without the lock.
std::unique_ptr<CReplyThread> g_replyThreadOwner;

// A picture fetch handed to the picture thread.
struct CheckCodeJob
{
    std::string strTopicAddress;
    std::function<void(const std::string&)> done;
};
constexpr uint32_t kCheckCodeJob = 1;

constexpr const char* kCheckCodePath = "/Start/CheckCode.aspx?CodeType=Post";
constexpr size_t kMaxCheckCodeBytes = 1024 * 1024;

} // namespace

// What the two threads use; shared with them, so it outlives the object when a thread overruns Stop.
struct CReplyThread::State
{
    MessageQueue queue;
    MessageQueue pictureQueue;
    std::atomic<bool> bRunning{true};
    // The threads' thread stop: set by Stop, it ends every transfer they make.
    std::atomic<bool> bStop{false};

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex. Stop() waits for zero, so each thread that starts must be counted before
    // it runs and taken off exactly once.
    int nLiveThreads = 0;

    // Made by the reply thread at its start, used and destroyed only there.
    std::unique_ptr<IWebReply> pZendaBBSReply;
    std::unique_ptr<IWebReply> pNewZendaBBSReply;
    std::unique_ptr<IWebReply> pTianyaReply;
    std::unique_ptr<IWebReply> pMopDzhReply;
    std::unique_ptr<IWebReply> pZendaVipReply;

    // Runs body as one of the threads: under the thread stop, counted until it ends.
    void RunCounted(const std::function<void()>& body)
    {
        {
            // The inner block ends the stop scope before the count drops below, so a count of zero
            // means that body and scope are both finished.
            ThreadStopScope stopScope(&bStop);
            RunThreadBody(kCrashLabelThread, body);
        }
        std::lock_guard lock(mutex);
        --nLiveThreads;
        ended.notify_all();
    }
};

CReplyThread::CReplyThread() : m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    // The count goes up before the thread exists, so a thread that ends at once cannot take it
    // below zero, and a failed start takes it back. The thread's function holds its own shared_ptr
    // to the state, which keeps the State& given to body valid even after the object is gone.
    const auto starts = [&](std::thread& thread, std::string_view purpose, void (*body)(State&)) {
        {
            std::lock_guard lock(state->mutex);
            ++state->nLiveThreads;
        }
        if (StartThread(thread, purpose, [state, body] { state->RunCounted([&] { body(*state); }); }))
            return true;
        std::lock_guard lock(state->mutex);
        --state->nLiveThreads;
        return false;
    };
    // Without either thread the object posts nothing: it stays stopped (the caller tells the user).
    if (!starts(m_thread, kReplyThreadName, &ThreadProc) ||
        !starts(m_pictureThread, kReplyPictureThreadName, &PictureLoop))
        Stop();
}

CReplyThread::~CReplyThread()
{
    Stop();
}

CReplyThread* CReplyThread::GetInstance()
{
    // This acquire load pairs with the release store below: a caller that sees the pointer also
    // sees the fully built object. The load is repeated under the lock because another thread may
    // have created the object in between.
    CReplyThread* instance = g_pReplyThread.load(std::memory_order_acquire);
    if (instance)
        return instance;
    CScopedLock lock(g_csReplyThread);
    instance = g_pReplyThread.load(std::memory_order_relaxed);
    if (instance)
        return instance;
    g_replyThreadOwner = std::make_unique<CReplyThread>();
    instance = g_replyThreadOwner.get();
    g_pReplyThread.store(instance, std::memory_order_release);
    // Stays true after DestroyInstance(), so an object made again later does not register the exit
    // handler twice.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(&CReplyThread::DestroyInstance);
    }
    return instance;
}

void CReplyThread::DestroyInstance()
{
    // The owner is moved out under the lock but destroyed after it is released, because the
    // destructor may wait up to kStopWait and would otherwise keep callers of GetInstance()
    // spinning.
    std::unique_ptr<CReplyThread> owner;
    {
        CScopedLock lock(g_csReplyThread);
        g_pReplyThread.store(nullptr, std::memory_order_release);
        owner = std::move(g_replyThreadOwner);
    }
    owner.reset();
}

void CReplyThread::Stop()
{
    State& state = *m_state;
    // The flags are set before the queues finish and before the wait: new requests are refused and
    // running transfers cancelled first, so the wait below has a chance to end in time.
    state.bRunning = false;
    state.bStop = true;
    // Finishing a queue drops what waits in it and ends its loop after the message under way.
    state.queue.Finish();
    state.pictureQueue.Finish();
    if (!m_thread.joinable() && !m_pictureThread.joinable())
        return; // stopped before
    bool allEnded;
    {
        std::unique_lock lock(state.mutex);
        // std::thread has no timed join, hence the counter. At zero both bodies are done and
        // join() returns almost at once. If just one thread overruns the 1000 ms, both are
        // detached, which is harmless for the one that has ended.
        allEnded = state.ended.wait_for(lock, kStopWait, [&] { return state.nLiveThreads == 0; });
    }
    for (std::thread* thread : {&m_thread, &m_pictureThread}) {
        if (!thread->joinable())
            continue;
        if (allEnded)
            thread->join();
        else
            thread->detach(); // it holds the shared state and ends after its cancelled work
    }
}

bool CReplyThread::IsRunning() const
{
    return m_state->bRunning.load();
}

MessageQueue& CReplyThread::Queue()
{
    return m_state->queue;
}

// pContext travels as a bare pointer in lParam and is used later on the reply thread, so the
// writer must live until the request has been handled. A true result means queued, not posted to
// the forum; the outcome comes with the result message.
bool CReplyThread::PostRequest(uint32_t nMessage, std::unique_ptr<ReplyRequest> pRequest, IAnswerPageWriter* pContext)
{
    if (!pRequest || !IsRunning() || (nMessage != WM_REPLY_POST && nMessage != WM_AUTOREPLY_POST))
        return false;
    return m_state->queue.Post(
        Message::With<ReplyRequest>(nMessage, std::move(pRequest), 0, reinterpret_cast<intptr_t>(pContext)));
}

void CReplyThread::ThreadProc(State& state)
{
    // One set of posters serves all requests of this thread, so their fields outlast a single
    // post. They are made and reset here to keep them on one thread, which is why they need no
    // lock.
    state.pZendaBBSReply = std::make_unique<CZendaBBSReply>();
    state.pTianyaReply = std::make_unique<CTianyaReply>();
    state.pMopDzhReply = std::make_unique<CMopDzhReply>();
    state.pZendaVipReply = std::make_unique<CZendaVipReply>();
    state.pNewZendaBBSReply = std::make_unique<CNewZendaBBSReply>();
    MessageLoop(state);
    state.pZendaBBSReply.reset();
    state.pNewZendaBBSReply.reset();
    state.pTianyaReply.reset();
    state.pMopDzhReply.reset();
    state.pZendaVipReply.reset();
}

void CReplyThread::MessageLoop(State& state)
{
    Message msg;
    while (state.queue.Get(msg)) {
        uint32_t nResult = 0;
        if (msg.id == WM_REPLY_POST)
            nResult = WM_REPLY_RESULT;
        else if (msg.id == WM_AUTOREPLY_POST)
            nResult = WM_AUTOREPLY_RESULT;
        else
            continue;
        ReplyRequest* pRequest = msg.Payload<ReplyRequest>();
        if (!pRequest)
            continue;
        // pRequest points into msg.payload, so the post must be finished before the payload is
        // moved into the answer. The answer goes out for failures too, with the reason in
        // strResult.
        Dispatch(state, *pRequest, reinterpret_cast<IAnswerPageWriter*>(msg.lParam));
        Message answer(nResult, msg.wParam, msg.lParam);
        answer.payload = std::move(msg.payload);
        PostToMainWindow(std::move(answer));
    }
}

void CReplyThread::Dispatch(State& state, ReplyRequest& request, IAnswerPageWriter* pContext)
{
    // The copy must last as long as choices, which points at its strings; it also keeps one post
    // on one version of the table.
    const ReplySiteTable sites = ReplySites();
    const std::pair<const std::string*, IWebReply*> choices[] = {
        {&sites.strVideoForum, state.pZendaBBSReply.get()},  {&sites.strTianyaForum, state.pTianyaReply.get()},
        {&sites.strMopDzhForum, state.pMopDzhReply.get()},   {&sites.strVipForum, state.pZendaVipReply.get()},
        {&sites.strMainForum, state.pNewZendaBBSReply.get()},
    };
    for (const auto& [pPrefix, pPoster] : choices) {
        // The first equal prefix wins, so if two entries held the same site, the one listed
        // earlier would serve it. The empty test keeps a request without a host from matching an
        // unset entry.
        if (pPrefix->empty() || *pPrefix != request.strHost || !pPoster)
            continue;
        request.strResult = pPoster->PostReply(pContext, &request);
        request.strMessage = pPoster->strMessage;
        return;
    }
    request.strResult = kReplyFailed;
}

std::filesystem::path CReplyThread::CheckCodeFolder()
{
    std::error_code error;
    const std::filesystem::path home = ProgramPaths::HomeDir();
    std::filesystem::create_directories(home, error);
    const std::filesystem::path folder = home / "checkcode";
    // Created with mode 0700 from the start, so there is no moment when others could open it.
    // EEXIST is no failure: the existing entry goes through the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Only a real folder of the user's own is used, and only the user may read it.
    struct stat info = {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR instead of being followed
    // to a folder elsewhere.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    // Tightens a folder that was there before: mode 0755 differs from 0700 and is changed, while
    // 0700 needs no call.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::string CReplyThread::GetCheckCodePicture(const std::string& topicAddress)
{
    std::string domain;
    if (!ReplyCookieSetting().IsLoggedIn(topicAddress, domain))
        return {};
    const std::string vip = ReplySites().strVipForum;
    if (vip.empty() || RegexFirstCapture("(https?://[^/]*)", topicAddress) != vip)
        return {};
    if (!IsViewTopicUrl(topicAddress))
        return {};

    W3Client client;
    W3Timeouts timeouts;
    // Connecting may not take longer than the whole fetch: a connect limit of 30 s would become 20
    // s, one of 5 s would stay.
    timeouts.connect = std::min<std::chrono::milliseconds>(timeouts.connect, kCheckCodeTimeout);
    timeouts.total = kCheckCodeTimeout;
    client.SetTimeouts(timeouts);
    client.SetMaxBodyBytes(kMaxCheckCodeBytes);
    if (!client.ConnectUrl(vip, {}, {}, kReplyUserAgent))
        return {};
    W3RequestHandle hRequest;
    if (!client.RequestOnHandle(kCheckCodePath, &hRequest, kRequestGet, {}) || hRequest->StatusCode() != 200 ||
        hRequest->Body().empty())
        return {};
    const std::filesystem::path folder = CheckCodeFolder();
    if (folder.empty())
        return {};
    // A new name for each fetch keeps an earlier picture from being overwritten while it may still
    // be shown. Only the name is returned, so the caller joins it to CheckCodeFolder().
    const std::string name = NewGuidText() + ".gif";
    if (!WriteFileAtomic(folder / name, hRequest->Body(), 0600))
        return {};
    return name;
}

void CReplyThread::RequestCheckCodePicture(const std::string& topicAddress,
                                           std::function<void(const std::string&)> done)
{
    auto job = std::make_unique<CheckCodeJob>();
    job->strTopicAddress = topicAddress;
    job->done = std::move(done);
    if (IsRunning())
        m_state->pictureQueue.Post(Message::With<CheckCodeJob>(kCheckCodeJob, std::move(job)));
}

void CReplyThread::PictureLoop(State& state)
{
    Message msg;
    while (state.pictureQueue.Get(msg)) {
        std::unique_ptr<CheckCodeJob> job = msg.Take<CheckCodeJob>();
        if (!job)
            continue;
        // An empty name is passed on as well, so done must cope with it. It runs on this thread,
        // and the next picture waits until it returns.
        const std::string name = GetCheckCodePicture(job->strTopicAddress);
        if (job->done)
            job->done(name);
    }
}

} // namespace palaver
