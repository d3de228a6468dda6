// Replies and automatic replies, and the cache warning.
#include "MainFrame.h"

#include "BoardEngine.h"
#include "CacheWatcher.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "DialogRunner.h"
#include "DownloadDlg.h"
#include "FrameCommandIds.h"
#include "FrameHelpers.h"
#include "FrameSites.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "ReplyRequest.h"
#include "ReplyThread.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TextUtil.h"
#include "TopicList.h"

#include <QApplication>

namespace palaver {

using namespace frame;

namespace {

// The leading line break puts the question on its own line below the reason that OfferLoginPage
// sets in front of it.
const QString kGoToLogin = QStringLiteral("\n您是否要跳转到登录页面进行登录?");

// Called without buttons, it shows a plain notice with OK and its result is ignored; the yes-or-no
// questions pass Yes | No and compare the returned button.
QMessageBox::StandardButton Box(QWidget* parent, const QString& text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return ShowMessageBox({parent, text, ProgramCaption(), QMessageBox::Information, buttons});
}

} // namespace

// Every branch returns 0, so the result says nothing about whether the message was known or its
// port was set.
intptr_t CMainFrame::OnReplyMessage(Message& msg)
{
    switch (msg.id) {
    case WM_REPLY_POST:
        OnReplyPost(msg);
        return 0;
    case WM_REPLY_RESULT:
        OnReplyResult(msg);
        return 0;
    case WM_AUTOREPLY_RESULT:
        OnAutoReplyResult(msg);
        return 0;
    case WM_REPLY_TEMPLATES_CHANGED:
        if (m_ports.pReplyPane)
            m_ports.pReplyPane->RebuildTemplateMenu();
        return 0;
    case WM_ADD_REPLY_TEMPLATE:
        // The dialog is owned by whichever window is active, so it opens above that one; the frame
        // stands in when no window of the program is active.
        if (m_ports.pDialogs)
            m_ports.pDialogs->RunReplyTemplateDialog(QApplication::activeWindow() ? QApplication::activeWindow() : this);
        return 0;
    default:
        return 0;
    }
}

// Turns a host into the numeric id kept in the site tree. The "value" attribute must equal the
// host exactly. 0 means not found, and a site without an "id" gives 0 too, since atoi of "" is 0;
// callers must therefore test for a positive id.
int CMainFrame::SiteIdOfHost(const std::string& strHost) const
{
    if (!m_ports.pForumView || strHost.empty())
        return 0;
    for (TreeNode site : m_ports.pForumView->SiteNodes())
        if (m_ports.pForumView->GetAttribute(site, "value") == strHost)
            return std::atoi(m_ports.pForumView->GetAttribute(site, "id").c_str());
    return 0;
}

// Hands the request to the replacement in m_services when one is set, otherwise to the reply
// thread. The result is false when that thread does not exist, is not running or refuses the
// request. The request is moved only in the last operand, so when an earlier test fails it is
// simply freed on return.
bool CMainFrame::PostReply(uint32_t nMessage, std::unique_ptr<ReplyRequest> request)
{
    IAnswerPageWriter* writer = ContentProcess();
    if (m_services.postToReplyThread)
        return m_services.postToReplyThread(nMessage, std::move(request), writer);
    CReplyThread* thread = CReplyThread::GetInstance();
    return thread && thread->IsRunning() && thread->PostRequest(nMessage, std::move(request), writer);
}

// Asks whether to log in and, on Yes, opens the site's login page in a tab. The last tab then
// comes to the front, even when no login page was found; with LastTab::ActivateAlways this also
// happens on No.
void CMainFrame::OfferLoginPage(const QString& strText, const std::string& strHost, int nBoardId, LastTab lastTab)
{
    const bool bYes = Box(this, strText + kGoToLogin, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (bYes) {
        // The login page of the topic's site, by the site's whole forum address.
        std::string forum_url;
        if (CBoardEngine* engine = Engine()) {
            // Board id 0 means the board is unknown. The site is then looked up by the host text,
            // as it also is when the engine has no site for the board.
            ForumSiteInfo* site = nBoardId ? engine->GetBoardSite(nBoardId) : nullptr;
            if (!site)
                site = engine->FindSiteByUrlText(strHost);
            if (site)
                forum_url = site->forum_url;
        }
        // LoginPageForForum compares whole addresses, so the bare host used here finds a page only
        // if the table lists it in just that form.
        if (forum_url.empty())
            forum_url = strHost;
        const std::string page = LoginPageForForum(forum_url);
        if (!page.empty())
            OpenUrlInTab(QString::fromStdString(page), true);
    }
    if (bYes || lastTab == LastTab::ActivateAlways)
        ActivateTab(m_browserTabs->GetPageCount() - 1);
}

// The tests run in a fixed order: a page must be open, its host must accept replies, the user must
// be logged in, and only then is the text looked at. The missing record has to be ruled out first
// because the later tests read its host.
void CMainFrame::OnReplyPost(Message& msg)
{
    const ReplyPostText* post = msg.Payload<ReplyPostText>();
    if (m_ports.pReplyPane)
        m_ports.pReplyPane->EnableReplyButton(false);
    ReportInterface().AddModuleCount(6);
    const TopicPageInfo* record = g_pCurrentPage;
    CCookieSetting* logins = CCookieSetting::GetInstance();
    std::string domain;
    if (!record) {
        Box(this, QStringLiteral("当前页面不能回复"));
    } else if (!IsReplyEnabledHost(record->strHost)) {
        Box(this, QStringLiteral("该论坛回复功能暂未开放"));
    } else if (logins && logins->IsLoggedIn(record->strHost, domain)) {
        if (!post || IsBlankText(post->text)) { // spaces, tabs, line breaks alone are empty too
            Box(this, QString::fromUtf8(kReplyEmptyText));
        } else {
            PostReply(WM_REPLY_POST, MakeReplyRequest(*record, post->text, post->checkCode));
        }
    } else {
        OfferLoginPage(QString::fromUtf8(kReplyNotLoggedIn), record->strHost, record->nBoardId, LastTab::ActivateAlways);
    }
    if (m_ports.pReplyPane)
        m_ports.pReplyPane->EnableReplyButton(true);
}

// Takes the request out of the message and handles three outcomes: success, not logged in, and any
// other text, which is shown as it came.
void CMainFrame::OnReplyResult(Message& msg)
{
    std::unique_ptr<ReplyRequest> request = msg.Take<ReplyRequest>();
    if (!request)
        return;
    const QString result = QString::fromStdString(request->strResult);
    if (request->strResult == kReplySucceeded) {
        const int tab = m_pContentProcess->FindTabByLocalName(request->strLocalName);
        if (tab < 0)
            return;
        CTopicList().SetAutoReplyFlag(request->strUrl, 1);
        ActivateTab(tab);
        // The forum's answer page, kept offline by the reply thread, shows the new reply.
        if (!request->strMessage.empty())
            OpenUrlInTab(QString::fromStdString(request->strMessage), false);
        Box(this, result);
        return;
    }
    // Searched for as a part of the text, so a longer message that contains these words leads to
    // the login offer as well.
    if (result.contains(QStringLiteral("未登录"))) {
        // The record may be null here; board id 0 then makes OfferLoginPage find the site by the
        // host.
        const TopicPageInfo* record = m_pContentProcess->FindPageRecordByLocalName(request->strLocalName);
        // Declined, the user stays on the tab in front.
        OfferLoginPage(result, request->strHost, record ? record->nBoardId : 0, LastTab::ActivateOnYes);
        return;
    }
    Box(this, result);
}

// Unlike a reply sent by hand, a successful automatic one shows no message box, and the topic is
// marked as answered even when it has no open tab.
void CMainFrame::OnAutoReplyResult(Message& msg)
{
    std::unique_ptr<ReplyRequest> request = msg.Take<ReplyRequest>();
    if (!request)
        return;
    // This must be tested before the general failure below, which would otherwise treat it as a
    // plain failure: it would offer to turn automatic replies off and leave the topic unmarked.
    if (request->strResult == kReplyMayHavePosted) {
        // The forum may have posted it: the topic is not answered by itself again.
        CTopicList().SetAutoReplyFlag(request->strUrl, 1);
        Box(this, QString::fromUtf8(kReplyMayHavePosted));
        return;
    }
    // The flag is not set on this path, so the topic does not count as answered. Yes turns
    // automatic replies off by site id, for the whole site and not just this topic.
    if (request->strResult != kReplySucceeded) {
        const QString text = QString::fromStdString(request->strResult) + QStringLiteral("\n回复失败, 您是否要关闭自动回复?");
        if (Box(this, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            const int nSiteId = SiteIdOfHost(request->strHost);
            // An id of 0 means the host matched no site in the tree, and no setting is changed.
            if (nSiteId > 0)
                Settings().DisableAutoReply(nSiteId);
        }
        return;
    }
    const int tab = m_pContentProcess->FindTabByLocalName(request->strLocalName);
    if (tab >= 0 && g_pCurrentPage && g_pCurrentPage->strLocalName == request->strMessage)
        NavigateTab(BrowserAt(tab), request->strLocalName);
    CTopicList().SetAutoReplyFlag(request->strUrl, 1);
}

// Only the kIgnore result leads to a cleaning request; any other way of closing the dialog leaves
// the cache as it is. The message goes to the replacement in m_services if set, else to the cache
// watcher.
void CMainFrame::OnCacheFull()
{
    CDownloadDlg dlg({}, this);
    if (RunModalDialog(dlg) != CDownloadDlg::kIgnore)
        return;
    Message clean(WM_CACHE_CLEAN_NOW);
    if (m_services.postToCacheWatcher)
        m_services.postToCacheWatcher(std::move(clean));
    else
        PostToCacheWatcher(std::move(clean));
}

} // namespace palaver
