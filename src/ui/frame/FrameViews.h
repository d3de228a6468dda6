#pragma once
// The main window's real views and the ports through which the frame reaches them: the site tree
// (CHtmlForumView: the board reader engine, the pre-read scheduler and the forum-management thread
// are its own), the topic list (CHTMLTopicView, its boards found in that engine), the reply pane
// (CHtmlReplyView), the HTML tool bar, the dialogs the frame runs and the feedback-site client.
//
// The adapters only translate: each port call is one call of a view, so the frame's tests with its
// stand-in ports and the program's tests with these views check the same frame code.
//
// Order of life. Made: the site tree first (its engine opens the databases the topic list reads),
// then the topic list, the reply pane and the tool bar; the frame places them in its panes (Qt
// parents them) and loads them. Taken down (Shutdown, from the frame's destructor, after the frame
// has told its background senders to give up and has closed its browser tabs): the reply thread and
// the feedback client end first (a reply under way writes its answer page through the topic list's
// page processor), then the engine's work queue (its pre-downloads write through that processor
// too), then the topic list (its reads, its picture downloads cancelled first), and last the site
// tree, whose end stops the scheduler, the forum-management thread, the readers and the databases.

#include "FramePorts.h"
#include "HTMLToolBar.h"
#include "HTMLTopicView.h"
#include "HtmlForumView.h"
#include "HtmlReplyView.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace palaver {

class CMainFrame;
class CReplyThread;
class CWebProfiles;
class SettingsStore;

struct FrameViewsOptions
{
    // The site tree's options; an empty resourceRoot is the profiles' resource folder, unset logins
    // the frame's configured login pages (FrameSites()).
    ForumViewOptions forum;
    // The topic list's options; its board directory is always the engine's.
    TopicViewOptions topic;
    // Templates, history and options; null: Settings().
    SettingsStore* pSettings = nullptr;
    // The thread that fetches the reply pane's verification pictures; null: the process's own.
    CReplyThread* pReplyThread = nullptr;
    // Ends the reply thread and the feedback-site client; unset: DestroyInstance of both.
    std::function<void()> stopServices;
};

class CFrameViews
{
public:
    // Makes the four views (not yet placed or loaded) for the frame, sending through its sink.
    CFrameViews(CMainFrame& frame, CWebProfiles& profiles, FrameViewsOptions options);
    ~CFrameViews();
    CFrameViews(const CFrameViews&) = delete;
    CFrameViews& operator=(const CFrameViews&) = delete;

    CHtmlForumView* ForumView() const { return m_forumView; }
    CHTMLTopicView* TopicView() const { return m_topicView; }
    CHtmlReplyView* ReplyPane() const { return m_replyPane; }
    CHTMLToolBar* ToolBar() const { return m_toolBar; }

    // The ports for CMainFrame::SetPorts, and the views' signals joined to the frame.
    FramePorts Ports() const;
    void Connect();

    // Takes the views down in the order their threads need (see above). Idempotent.
    void Shutdown();

private:
    class ForumPort;
    class TopicPort;
    class ReplyPort;
    class Dialogs;
    class Feedback;
    class Boards;

    CMainFrame& m_frame;
    CWebProfiles& m_profiles;
    FrameViewsOptions m_options;
    QPointer<CHtmlForumView> m_forumView;
    QPointer<CHTMLTopicView> m_topicView;
    QPointer<CHtmlReplyView> m_replyPane;
    QPointer<CHTMLToolBar> m_toolBar;
    std::unique_ptr<Boards> m_boards;
    std::unique_ptr<ForumPort> m_forumPort;
    std::unique_ptr<TopicPort> m_topicPort;
    std::unique_ptr<ReplyPort> m_replyPort;
    std::unique_ptr<Dialogs> m_dialogs;
    std::unique_ptr<Feedback> m_feedback;
    bool m_bShutDown = false;
};

} // namespace palaver
