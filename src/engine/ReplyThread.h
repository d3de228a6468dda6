#pragma once
// CReplyThread: the one background thread that posts replies, so the user-interface thread never
// waits for a forum.
//
// The main window posts a ReplyRequest with WM_REPLY_POST or WM_AUTOREPLY_POST (payload: the
// request; lParam: the IAnswerPageWriter that keeps the answer page, or 0). The thread picks the
// poster of the request's site (ReplySites()), lets it post, and posts the same request back to
// the main window (PostToMainWindow) with WM_REPLY_RESULT or WM_AUTOREPLY_RESULT, the wParam and
// lParam that came in, and strResult / strMessage filled. Requests are handled one at a time, in
// the order they arrive.
//
// The verification picture of the VIP forum's quick-reply form is fetched by a second thread of
// the object, so the caller never waits on the network; the picture goes to a folder only the user
// can read.
//
// Both threads run under the object's thread stop (ThreadStop.h): Stop ends every transfer they
// make, through whatever client, before it waits for them, and waits a bounded time. What the
// threads use lives in a state they share with the object, so a thread that overran the wait is
// left to end by itself without touching the destroyed object.

#include "MessageQueue.h"
#include "ReplyRequest.h"
#include "TextUtil.h"
#include "WebReply.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace palaver {

// A reply thread that cannot be made: the object stays stopped and posts nothing; the main window
// tells the user with this text (program caption, no owner).
inline constexpr const char* kReplyThreadErrorText = "ERROR: Cannot create reply thread!!!";
inline constexpr const char* kReplyThreadName = "reply";
inline constexpr const char* kReplyPictureThreadName = "reply picture";

class CReplyThread
{
public:
    // Starts both threads; when either cannot be made, neither runs (IsRunning is false).
    CReplyThread();
    CReplyThread(const CReplyThread&) = delete;
    CReplyThread& operator=(const CReplyThread&) = delete;
    ~CReplyThread();

    // The process-wide object, made on the first call; destroyed by DestroyInstance or at exit.
    static CReplyThread* GetInstance();
    static void DestroyInstance();

    // Ends the threads: the transfers of a post under way end at once (the post is answered with
    // its failure), requests still queued are dropped unanswered. Waits at most kStopWait.
    void Stop();
    // False once stopped, or when the threads could not be made; senders post nothing then.
    bool IsRunning() const;

    // Posts a request (nMessage WM_REPLY_POST or WM_AUTOREPLY_POST). False, and the request freed,
    // when the thread is not running or the message is neither.
    bool PostRequest(uint32_t nMessage, std::unique_ptr<ReplyRequest> pRequest, IAnswerPageWriter* pContext);
    // The thread's queue, for senders that build their own message.
    MessageQueue& Queue();

    // Downloads a fresh verification picture for the topic address and returns its file name in
    // CheckCodeFolder(), or "" when the user is not logged in there, the address is not a topic
    // view of the VIP forum, or the download fails (no file is left then). Runs on the caller's
    // thread, bounded by kCheckCodeTimeout.
    static std::string GetCheckCodePicture(const std::string& topicAddress);
    // The same on the picture thread; done is called there with the name (never once stopped).
    void RequestCheckCodePicture(const std::string& topicAddress, std::function<void(const std::string&)> done);
    // Folder of the pictures: "checkcode" under the home folder, mode 0700; created when missing.
    static std::filesystem::path CheckCodeFolder();

    static constexpr std::chrono::milliseconds kCheckCodeTimeout{20000};
    static constexpr std::chrono::milliseconds kStopWait{1000};

private:
    struct State;
    static void ThreadProc(State& state);
    static void MessageLoop(State& state);
    static void Dispatch(State& state, ReplyRequest& request, IAnswerPageWriter* pContext);
    static void PictureLoop(State& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread m_pictureThread;
};

// Guards the creation of the process-wide reply thread.
extern CSpinCriticalSection g_csReplyThread;

} // namespace palaver
