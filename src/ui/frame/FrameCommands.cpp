// The commands of the menu, the accelerators, the tool bars and other windows: tabs, panes and
// layouts, the dialogs, help, the maker's pages and the login menu.
#include "MainFrame.h"

#include "BoardEngine.h"
#include "BrowserView.h"
#include "CustomTabView.h"
#include "FrameCommandIds.h"
#include "FrameSites.h"
#include "Messages.h"
#include "MessageBoxes.h"
#include "PageRecords.h"
#include "PlainText.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "UpdateCheck.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QWebEnginePage>

namespace palaver {

using namespace frame;

namespace {

// The shipped help pages and version history, in the resource folder.
constexpr char kHelpPage[] = "help/index.htm";
constexpr char kVersionHistory[] = "PalaverdeskVersion_Chs.txt";
constexpr char kFeedbackSubject[] = "672";

} // namespace

// OnCommand offers each command here first; true ends the handling there, false lets it go on to
// its own switch. For the close commands high names the tab: 0 is the active page, any other value
// is the page index plus one.
bool CMainFrame::OnTabCommand(int id, int high, QObject* source)
{
    switch (id) {
    case ID_CLOSE_TAB:
        // A close request sent by the reply view hides the reply pane and leaves the browser tabs
        // alone.
        if (source && source == m_replyView) {
            SetReplyPane(false);
            return true;
        }
        // The shift by one frees 0 to mean the active page: high 3 closes page 2, and page 0 is
        // asked for with 1.
        CloseTab(high == 0 ? m_browserTabs->GetActivePage() : high - 1);
        return true;
    case ID_CLOSE_TAB_KEY:
        CloseTab(m_browserTabs->GetActivePage());
        return true;
    case ID_CLOSE_ALL:
        CloseAllTabs();
        return true;
    case ID_CLOSE_OTHERS:
        CloseOtherTabs(high == 0 ? m_browserTabs->GetActivePage() : high - 1);
        return true;
    case ID_CLOSE_TOPIC_PAGE:
        // Page 0 of the navigation tabs stays for good, so only a later page can be closed. A
        // request from another widget changes nothing but still counts as handled.
        if (source == m_navTabs && m_navTabs->currentIndex() > 0) {
            Action(ID_LAYOUT_MENU)->setEnabled(false);
            Action(ID_LAYOUT)->setEnabled(false);
            // The index is taken before page 0 is brought to the front; read afterwards it would
            // be 0 and the wrong page would go.
            const int current = m_navTabs->currentIndex();
            m_navTabs->setCurrentIndex(0);
            // QTabWidget::removeTab does not delete the page's widget, so PlaceTopicPage can add
            // the same topic view again.
            m_navTabs->removeTab(current);
            // With the flag cleared, SwitchLayout changes only the mode and the button picture.
            // Board id 0 means that no board is shown.
            bTopicPagePlaced = false;
            g_nCurrentBoardId = 0;
        }
        return true;
    default:
        break;
    }
    // The offset in this id range is the tab index: the first id activates page 0, the next one
    // page 1.
    if (id >= int(ID_CMD_ACTIVATE_TAB_FIRST) && id <= int(ID_CMD_ACTIVATE_TAB_LAST)) {
        ActivateTab(id - int(ID_CMD_ACTIVATE_TAB_FIRST));
        return true;
    }
    if (id == int(ID_CMD_TAB_LIST_DIALOG)) {
        RunTabListDialog();
        return true;
    }
    return false;
}

// Runs one command, whichever menu, key, button or window it came from. Tab commands are tried
// first, then the fixed ids, and last the range of site logins; an id that matches none of them is
// ignored.
void CMainFrame::OnCommand(int id, int high, QObject* source)
{
    if (OnTabCommand(id, high, source))
        return;
    // A dialog is owned by the window the user is working in, which need not be this one; the main
    // window steps in when the application has no active window.
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    switch (id) {
    case ID_ADD_NODE:
    case ID_EDIT_NODE:
    case ID_DELETE_NODE:
        OnNodeCommand(id);
        return;
    case ID_FORUM_CONFIG:
        if (m_ports.pDialogs)
            m_ports.pDialogs->RunBoardConfDialog(owner);
        ReportInterface().AddModuleCount(9);
        return;
    case ID_NAV_PANE:
        SetNavPane(!bNavPaneShown);
        return;
    case ID_REPLY_PANE:
        SetReplyPane(!bReplyPaneShown);
        return;
    case ID_BOTH_COLUMNS:
        // This command only ever brings the navigation pane back. The check mark is set each time,
        // so a click that would toggle it off has no lasting effect.
        if (!m_leftSplitter->isVisible())
            SetNavPane(true);
        Action(ID_BOTH_COLUMNS)->setChecked(true);
        return;
    case ID_MENU_BAR:
        menuBar()->setVisible(!menuBar()->isVisible());
        Action(ID_MENU_BAR)->setChecked(menuBar()->isVisible());
        return;
    case ID_TOOL_BAR: {
        // The main tool bar alone decides, and the other two follow it, so the three end up alike
        // even if they differed before.
        const bool show = !m_mainToolBar->isVisible();
        for (QToolBar* bar : {m_mainToolBar, m_layoutToolBar, m_htmlToolBarBand})
            bar->setVisible(show);
        Action(ID_TOOL_BAR)->setChecked(show);
        return;
    }
    case ID_STATUS_BAR:
        statusBar()->setVisible(!statusBar()->isVisible());
        Action(ID_STATUS_BAR)->setChecked(statusBar()->isVisible());
        return;
    case ID_LOCK_TOOLBARS: {
        // The variable holds the state to come: bars that can be moved now are about to be locked,
        // so the check mark goes on as setMovable(false) is applied.
        const bool locked = m_mainToolBar->isMovable();
        for (QToolBar* bar : {m_mainToolBar, m_layoutToolBar, m_htmlToolBarBand})
            bar->setMovable(!locked);
        Action(ID_LOCK_TOOLBARS)->setChecked(locked);
        return;
    }
    case ID_LAYOUT:
    case ID_LAYOUT_THREE:
    case ID_LAYOUT_MENU:
        SwitchLayout();
        return;
    case ID_VIEW_SWITCH:
        SwitchTopicView();
        return;
    case ID_SEND_REPLY:
        // Sending needs the pane on screen, so the shortcut cannot post a text the user does not
        // see.
        if (bReplyPaneShown && m_ports.pReplyPane)
            m_ports.pReplyPane->SendReply();
        return;
    case ID_OPTIONS:
        RunOptions();
        return;
    case ID_HELP:
        OpenShippedFile(kHelpPage);
        ReportInterface().AddModuleCount(7);
        return;
    case ID_HISTORY:
        OpenShippedFile(kVersionHistory);
        return;
    case ID_CHECK_UPDATE:
        StartUpdateCheck();
        return;
    case ID_SUGGEST:
        if (!m_ports.pFeedback || !m_ports.pFeedback->IsConfigured()) {
            ShowServiceNotConfigured(this);
        } else {
            // The address may arrive after the window has gone. QPointer then reads as null and
            // the answer is dropped, as is an empty address.
            QPointer<CMainFrame> self(this);
            m_ports.pFeedback->RequestSignOnAddress(kFeedbackSubject, [self](std::string address) {
                if (self && !address.empty())
                    self->OpenUrlInTab(QString::fromStdString(address), true);
            });
        }
        return;
    case ID_MAKER_SITE:
        OpenServicePage(FrameSites().strSoftwareSite);
        return;
    case ID_ONLINE_SITE:
        OpenServicePage(FrameSites().strDownloadSite);
        return;
    case ID_OPEN:
        RunOpenDialog();
        return;
    case ID_ABOUT:
        if (m_ports.pDialogs)
            m_ports.pDialogs->RunAboutDialog(owner);
        return;
    case ID_EXIT:
        // The close is queued, so it runs from the event loop after this command has returned and
        // not in the middle of its handling.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    default:
        break;
    }
    if (id >= int(ID_CMD_SITE_LOGIN_FIRST) && id <= int(ID_CMD_SITE_LOGIN_LAST)) {
        // The offset from the first login id is the index into vecSiteLogins. A menu entry may
        // outlive a shorter list, hence the range check; an entry with an empty address does
        // nothing.
        const size_t index = size_t(id - int(ID_CMD_SITE_LOGIN_FIRST));
        if (index < vecSiteLogins.size() && !vecSiteLogins[index].second.empty()) {
            OpenUrlInTab(QString::fromStdString(vecSiteLogins[index].second), true);
            ReportInterface().AddModuleCount(8);
        }
    }
}

// Joins the relative name to the resource folder and opens the result in a tab like any other
// address.
void CMainFrame::OpenShippedFile(const std::string& relative)
{
    OpenUrlInTab(QString::fromStdString((m_profiles.Roots().resourceRoot / relative).string()), true);
}

void CMainFrame::OpenServicePage(const std::string& strAddress)
{
    // An empty address stands for a service that is not set up; the user is told so and no blank
    // tab opens.
    if (strAddress.empty())
        ShowServiceNotConfigured(this);
    else
        OpenUrlInTab(QString::fromStdString(strAddress), true);
}

void CMainFrame::StartUpdateCheck()
{
    // Without an installed updater there is nothing to run, and this is the one outcome the user
    // hears about.
    if (!IsUpdaterInstalled(m_services.programFolder)) {
        ShowServiceNotConfigured(this);
        return;
    }
    // One check at a time; it runs on a thread of its own and reports nothing.
    if (m_updateCheck && !m_updateCheck->Wait(std::chrono::milliseconds(0)))
        return;
    // Replacing the pointer destroys the previous check, which is why this is reached only when
    // there was none or its wait reported it finished.
    m_updateCheck = std::make_unique<CUpdateCheck>(UpdateCheckOptions{m_services.programFolder, std::chrono::milliseconds(0)});
    m_updateCheck->Start();
}

// Keeps the flag, the splitter, the check mark and the button picture in step. Hiding the splitter
// directly would leave the other three stale, and ID_NAV_PANE toggles by the flag.
void CMainFrame::SetNavPane(bool show)
{
    bNavPaneShown = show;
    m_leftSplitter->setVisible(show);
    Action(ID_NAV_PANE)->setChecked(show);
    SetButtonImage(ID_NAV_PANE, show ? IMAGE_NAV_SHOWN : IMAGE_NAV_HIDDEN);
}

void CMainFrame::SetReplyPane(bool show)
{
    // The former state is kept so that a call with true on a pane already shown does not pull the
    // cursor into its text box again.
    const bool wasShown = bReplyPaneShown;
    // Asked before setVisible, because Qt moves the focus away from a widget that is being hidden
    // and the answer would then be lost.
    const bool hadKeyboard = m_replyView->isAncestorOf(QApplication::focusWidget());
    bReplyPaneShown = show;
    m_replyView->setVisible(show);
    // Shown, the pane takes the keyboard with the cursor in its text box; hidden while it had the
    // keyboard, the page in front gets it back.
    if (show && !wasShown)
        m_replyView->FocusElement(QStringLiteral("replyText"));
    else if (!show && hadKeyboard && ActiveBrowser())
        ActiveBrowser()->setFocus(Qt::OtherFocusReason);
    Action(ID_REPLY_PANE)->setChecked(show);
    SetButtonImage(ID_REPLY_PANE, show ? IMAGE_REPLY_SHOWN : IMAGE_REPLY_HIDDEN);
}

void CMainFrame::ShowSiteTreePage()
{
    // The pane is opened first, since a page chosen inside a hidden pane would not be seen.
    if (!bNavPaneShown)
        SetNavPane(true);
    m_navTabs->setCurrentIndex(0);
}

// Puts the topic view where the current layout wants it, under the current board's caption, and
// brings it to the front. Mode 0 uses a page of the navigation tabs, mode 1 the second tab group.
// Calling it again for another board only changes the caption.
void CMainFrame::PlaceTopicPage()
{
    const QString caption = MnemonicFree(QString::fromStdString(strCurrentCaption));
    if (nLayoutMode == 0) {
        const int page = m_navTabs->indexOf(m_topicView);
        // The view is added when the navigation tabs hold just their first page or do not contain
        // it; otherwise its existing tab is renamed.
        if (m_navTabs->count() < 2 || page < 0) {
            m_navTabs->addTab(m_topicView, caption);
            bTopicPagePlaced = true;
        } else {
            m_navTabs->setTabText(page, caption);
        }
        m_navTabs->setCurrentWidget(m_topicView);
        return;
    }
    m_secondTabs->show(); // both panes of the left splitter
    if (m_secondTabs->count() == 0) {
        m_secondTabs->addTab(m_topicView, caption);
        // The starting sizes apply only when the page is first added, so later calls keep the
        // splitters where the user dragged them. At a width of 1200 the columns become 500 and
        // 700, and the left part 200 and 300. The lower bound of 1 keeps a narrow window from
        // giving a zero or negative size.
        m_columnSplitter->setSizes({kThreeColumnPos, std::max(1, m_columnSplitter->width() - kThreeColumnPos)});
        m_leftSplitter->setSizes({kThreeColumnLeftPos, std::max(1, kThreeColumnPos - kThreeColumnLeftPos)});
        bTopicPagePlaced = true;
    } else {
        m_secondTabs->setTabText(m_secondTabs->indexOf(m_topicView), caption);
    }
    m_secondTabs->setCurrentWidget(m_topicView);
}

// Flips between two and three columns and moves the one topic view to the other tab group. The
// positions of the layout being left are stored before new ones are set, so each layout comes back
// as the user had it: with 300 stored and a width of 1200, the return to two columns sets 300 and
// 900.
void CMainFrame::SwitchLayout()
{
    // A negative value means the two-column position was never measured; the present one is taken
    // before anything moves.
    if (m_nTwoColumnPos < 0)
        m_nTwoColumnPos = m_columnSplitter->sizes().value(0);
    nLayoutMode = nLayoutMode == 0 ? 1 : 0;
    // The button shows the layout the next click leads to: three columns while the mode is 0, two
    // while it is 1.
    SetButtonImage(ID_LAYOUT, nLayoutMode == 0 ? IMAGE_LAYOUT_THREE : IMAGE_LAYOUT_TWO);
    // Without a placed topic page there is nothing to move; PlaceTopicPage reads the new mode when
    // a board is shown.
    if (!bTopicPagePlaced)
        return;
    const QString caption = MnemonicFree(QString::fromStdString(strCurrentCaption));
    const int total = m_columnSplitter->width();
    if (nLayoutMode == 0) {
        // The mode is already the new one, so this branch leaves three columns and saves both of
        // its splitter positions first.
        m_nThreeColumnPos = m_columnSplitter->sizes().value(0);
        m_nThreeLeftPos = m_leftSplitter->sizes().value(0);
        m_secondTabs->hide();
        m_columnSplitter->setSizes({m_nTwoColumnPos, std::max(1, total - m_nTwoColumnPos)});
        // Empties the second group; PlaceTopicPage takes a count of 0 there as the sign that the
        // view has yet to be added.
        while (m_secondTabs->count() > 0)
            m_secondTabs->removeTab(0);
        m_navTabs->addTab(m_topicView, caption);
        m_navTabs->setCurrentWidget(m_topicView);
    } else {
        m_secondTabs->show();
        if (m_navTabs->count() > 1)
            m_navTabs->removeTab(m_navTabs->indexOf(m_topicView));
        // Saved on the way out of two columns, before setSizes overwrites it.
        m_nTwoColumnPos = m_columnSplitter->sizes().value(0);
        m_columnSplitter->setSizes({m_nThreeColumnPos, std::max(1, total - m_nThreeColumnPos)});
        m_leftSplitter->setSizes({m_nThreeLeftPos, std::max(1, m_nThreeColumnPos - m_nThreeLeftPos)});
        m_secondTabs->addTab(m_topicView, caption);
        m_secondTabs->setCurrentWidget(m_topicView);
    }
    m_navTabs->update();
}

void CMainFrame::SwitchTopicView()
{
    const int active = m_browserTabs->GetActivePage();
    TopicPageInfo* record = m_pContentProcess->FindPageRecordByTab(active);
    CBrowserView* view = ActiveBrowser();
    // The switch is a call into the page's own script, so it needs a tab with a topic record and a
    // loaded address.
    if (!record || !view || view->Url().isEmpty())
        return;
    // The page's own script changes the record's view flag through the script bridge: 2 browses the
    // pictures, 1 shows the floors. The view in force decides, so the first F8 switches also where the
    // settings make picture browsing the view of a page not yet switched.
    const bool bPictures = IsPictureBrowsing(*record, ToolSettingDefaults::Of(Settings()));
    view->Page()->runJavaScript(bPictures ? QStringLiteral("viewSwitch(1)") : QStringLiteral("viewSwitch(2)"));
}

void CMainFrame::RunOptions()
{
    SettingsStore& settings = Settings();
    // The three values are copied before the dialog runs, as the dialog changes the settings and
    // the comparison below needs the old ones.
    const std::string topicNum = settings.GetTopicNumText();
    const std::string mixReply = settings.GetMixReplyNumText();
    const std::string mixClick = settings.GetMixClickNumText();
    const bool ok = m_ports.pDialogs && m_ports.pDialogs->RunOptionsSheet(this, m_ports.pForumView);
    if (ok) {
        settings.SaveSettings();
        if (ITopicViewPort* topics = m_ports.pTopicView) {
            // A change of either mix number fetches the list anew, as a search or as a board,
            // whichever is shown. A changed topic number alone only lays the pages out again, and
            // that step is skipped when the list is reloaded.
            if (settings.GetMixReplyNumText() != mixReply || settings.GetMixClickNumText() != mixClick) {
                if (topics->IsSearchMode())
                    topics->RepeatSearch();
                else
                    topics->ReloadCurrentList();
            } else if (settings.GetTopicNumText() != topicNum) {
                topics->RebuildPages();
            }
        }
        UpdateStatusText();
    }
    // The use is counted whether the sheet was accepted, cancelled or could not be opened.
    ReportInterface().AddModuleCount(10);
}

} // namespace palaver
