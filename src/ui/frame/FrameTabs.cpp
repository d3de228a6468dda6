// The browser tabs: opening addresses, activating and closing tabs, and the topic pages they show.
#include "MainFrame.h"

#include "BoardEngine.h"
#include "BrowserView.h"
#include "CacheFiles.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "DialogRunner.h"
#include "FrameCommandIds.h"
#include "FrameHelpers.h"
#include "HtmlControl.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "OpenDlg.h"
#include "PreRead.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TopicWorkItems.h"
#include "WebProfiles.h"
#include "WindowsDlg.h"
#include "OfflinePages.h"

#include <QApplication>
#include <memory>
#include <QPointer>
#include <QWebEngineHistory>
#include <QWebEnginePage>

namespace palaver {

using namespace frame;

namespace {

// The pages the program writes in a topic's place until its page is there: the placeholder of a
// topic being fetched and the failure pages of a try that did not bring it.
bool IsStandInPageTitle(const QString& title)
{
    return title == QLatin1String("Loading...")
        || title.startsWith(QString::fromUtf8(kNetworkErrorTitle.data(), static_cast<int>(kNetworkErrorTitle.size())))
        || title.startsWith(QString::fromUtf8(kMissingTemplateTitle.data(), static_cast<int>(kMissingTemplateTitle.size())));
}

const QString kAboutBlank = QStringLiteral("about:blank");

} // namespace

bool CMainFrame::OpenUrlInTab(const QString& strUrl, bool bNewTab, bool bQuiet)
{
    const QUrl url = ToBrowserUrl(strUrl);
    int nActive = m_browserTabs->GetActivePage();
    CBrowserView* active = ActiveBrowser();
    CBrowserView* view = nullptr;
    if (url.isValid() && !url.isEmpty()) {
        // The only tab is taken while it shows nothing of the user's: a blank page or the start page.
        const bool bTakeOnlyTab = m_browserTabs->GetPageCount() == 1 &&
                                  (IsAboutBlank(nActive) || (bNewTab && ShowsStartPage(nActive)));
        if (bTakeOnlyTab) {
            // Its browser gives its place to one of its own for the new page, as if the tab had been
            // reused: the blank page's own load, still on its way, would end the new page's
            // navigation when it lands, and the start page is a page of the web.
            m_browserTabs->RemovePage(nActive);
            active = nullptr;
            nActive = -1;
        }
        const bool bReuse = active && !bNewTab;
        if (bReuse) {
            view = active;
            m_browserTabs->SetPageTitle(nActive, QStringLiteral("Loading..."));
        } else if (bNewTab || bTakeOnlyTab) {
            auto* created = new CBrowserView(m_sink.get(), m_profiles.Browser());
            created->SetTabIndexSource([this, created] { return m_browserTabs->PageIndex(created); });
            created->HtmlControl()->pContentProcess = m_pContentProcess;
            if (m_browserTabs->AddPage(QStringLiteral("Loading..."), 0, created)) {
                view = created;
                // The new tab opens in the background unless the user wants it in front.
                if (nActive >= 0 && !Settings().GetActivateNewWnd())
                    ActivateTab(nActive);
            } else {
                delete created;
            }
        }
    }
    if (!view) {
        if (!bQuiet)
            ShowOpenPageError(strUrl);
        return false;
    }
    MarkOwnNavigation(view, url);
    view->Navigate(url);
    OnIdle();
    return true;
}

bool CMainFrame::OpenStartPage(const QString& strUrl, bool bNewTab)
{
    if (!OpenUrlInTab(strUrl, bNewTab))
        return false;
    m_startPage = ToBrowserUrl(strUrl);
    return true;
}

void CMainFrame::ShowOpenPageError(const QString& strAddress)
{
    ShowMessageBox({this, QStringLiteral("An error occured while opening page: ") + strAddress, ProgramCaption(),
                    QMessageBox::Critical, QMessageBox::Ok});
}

namespace {

const char kOwnNavigationProperty[] = "palaverOwnNavigation";

// One address however it is written: "http://host" and "http://host/" are the same page, and so
// are a path with its characters escaped and the same path as it is.
bool SameAddress(const QUrl& a, const QUrl& b)
{
    auto normalised = [](const QUrl& url) {
        return url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments).toEncoded();
    };
    return normalised(a) == normalised(b);
}

} // namespace

void CMainFrame::MarkOwnNavigation(CBrowserView* view, const QUrl& url)
{
    view->setProperty(kOwnNavigationProperty, url.toString());
}

std::string CMainFrame::OwnNavigation(const CBrowserView* view)
{
    return view ? view->property(kOwnNavigationProperty).toString().toStdString() : std::string();
}

void CMainFrame::NavigateTab(CBrowserView* view, const std::string& strLocalFile)
{
    if (!view)
        return;
    const QUrl url = ToBrowserUrl(QString::fromStdString(strLocalFile));
    if (url.isEmpty())
        return;
    MarkOwnNavigation(view, url);
    view->Navigate(url);
}

void CMainFrame::ActivateTab(int index)
{
    m_browserTabs->SetActivePage(index);
    UpdateCurrentPage();
    UpdateStatusText(); // WM_STATUS_REFRESH
}

void CMainFrame::UpdateCurrentPage()
{
    g_pCurrentPage = m_pContentProcess->FindPageRecordByTab(m_browserTabs->GetActivePage());
}

bool CMainFrame::ShowsAddress(int index, const QUrl& address) const
{
    CBrowserView* view = BrowserAt(index);
    if (!view || address.isEmpty())
        return false;
    QUrl shown = view->Url();
    if (shown.isEmpty())
        shown = QUrl(QString::fromStdString(OwnNavigation(view))); // not loaded yet: where it was sent
    return SameAddress(shown, address);
}

bool CMainFrame::IsAboutBlank(int index) const
{
    return ShowsAddress(index, QUrl(kAboutBlank));
}

bool CMainFrame::ShowsStartPage(int index) const
{
    return ShowsAddress(index, m_startPage);
}

void CMainFrame::DropPageRecords(std::vector<BookmarkInfo> bookmarks)
{
    if (bookmarks.empty())
        return;
    if (m_ports.pTopicView)
        for (const BookmarkInfo& mark : bookmarks)
            m_ports.pTopicView->SetRowBookmark(mark.Url, mark.BookMark, mark.MarkPostData);
    // The forum-management thread writes them; without it they are written here.
    auto list = std::make_unique<BookmarkList>();
    for (const BookmarkInfo& mark : bookmarks)
        list->push_back(std::make_unique<BookmarkInfo>(mark));
    if (m_ports.pForumView &&
        m_ports.pForumView->PostToForumManager(Message::With(WM_FLUSH_TOPIC_UPDATES, std::move(list))))
        return;
    if (m_bookmarkWriter)
        m_bookmarkWriter(bookmarks);
}

void CMainFrame::CloseTab(int index)
{
    const int count = m_browserTabs->GetPageCount();
    if (index < 0 || index >= count)
        return;
    std::vector<BookmarkInfo> bookmarks;
    if (auto info = m_pContentProcess->RemovePageRecord(index))
        bookmarks.push_back(*info);
    g_pCurrentPage = nullptr;
    m_pContentProcess->ShiftTabIndexes(index);
    if (count > 1) {
        m_browserTabs->RemovePage(index);
    } else if (!IsAboutBlank(index)) {
        // The last tab never leaves the strip empty: a blank page takes its place.
        m_browserTabs->RemovePage(index);
        OpenUrlInTab(kAboutBlank, true);
    }
    DropPageRecords(std::move(bookmarks));
    UpdateCurrentPage();
    UpdateStatusText();
    OnIdle();
}

void CMainFrame::CloseAllTabs()
{
    std::vector<BookmarkInfo> bookmarks;
    m_pContentProcess->RemoveAllPageRecords(bookmarks);
    g_pCurrentPage = nullptr;
    const int count = m_browserTabs->GetPageCount();
    const bool bOnlyBlank = count == 1 && IsAboutBlank(0);
    if (!bOnlyBlank) {
        m_browserTabs->RemoveAllPages();
        OpenUrlInTab(kAboutBlank, true);
    }
    DropPageRecords(std::move(bookmarks));
    UpdateCurrentPage();
    UpdateStatusText();
    OnIdle();
}

void CMainFrame::CloseOtherTabs(int keep)
{
    if (keep < 0 || keep >= m_browserTabs->GetPageCount())
        return;
    std::vector<BookmarkInfo> bookmarks;
    m_pContentProcess->KeepOnlyTab(keep, bookmarks);
    for (int i = m_browserTabs->GetPageCount() - 1; i >= 0; --i)
        if (i != keep)
            m_browserTabs->RemovePage(i);
    g_pCurrentPage = nullptr;
    DropPageRecords(std::move(bookmarks));
    PostReadNowToCurrentBoard();
    UpdateCurrentPage();
    UpdateStatusText();
    OnIdle();
}

// ---- Topic tabs --------------------------------------------------------------------------------

bool CMainFrame::OpenTopicRecord(std::unique_ptr<TopicPageInfo> record, bool bSameTab)
{
    if (PageToShow(*record).empty()) {
        // No offline page could be made for the topic (its cache folder cannot be written): the box
        // names the topic's address.
        ShowOpenPageError(QString::fromStdString(PageAddress(record->strHost, record->strUrl)));
        return false;
    }
    const int nActive = m_browserTabs->GetActivePage();
    if (bSameTab && nActive >= 0) {
        record->nTabIndex = nActive;
        // The tab's old topic leaves its reading position behind.
        std::vector<BookmarkInfo> bookmarks;
        if (auto info = m_pContentProcess->RemovePageRecord(nActive))
            bookmarks.push_back(*info);
        g_pCurrentPage = nullptr;
        DropPageRecords(std::move(bookmarks));
        if (!OpenUrlInTab(QString::fromStdString(PageToShow(*record)), false))
            return false;
    } else {
        const int before = m_browserTabs->GetPageCount();
        record->nTabIndex = before;
        if (!OpenUrlInTab(QString::fromStdString(PageToShow(*record)), true))
            return false;
        if (m_browserTabs->GetPageCount() == before)
            --record->nTabIndex; // the only tab was reused
    }
    m_pContentProcess->AddPageRecord(std::move(record));
    UpdateCurrentPage();
    UpdateStatusText();
    return true;
}

void CMainFrame::OnTopicOpen(Message& msg)
{
    std::unique_ptr<TopicPageInfo> record = msg.Take<TopicPageInfo>();
    if (!record)
        return;
    const bool bSameTab = msg.id == WM_TOPIC_OPEN_CACHED_SAMETAB;
    if (bSameTab)
        ReportInterface().AddModuleCount(5);
    record->strBoardCaption = strCurrentCaption;
    const int tab = m_pContentProcess->FindTabByLocalName(record->strLocalName);
    if (tab >= 0) {
        ActivateTab(tab);
        return;
    }
    OpenTopicRecord(std::move(record), bSameTab);
}

void CMainFrame::OnTopicOpenDownload(Message& msg)
{
    std::unique_ptr<TopicPageInfo> record = msg.Take<TopicPageInfo>();
    if (!record)
        return;
    const bool bSameTab = msg.id == WM_TOPIC_OPEN_DOWNLOAD_SAMETAB;
    if (bSameTab)
        ReportInterface().AddModuleCount(5);
    record->strBoardCaption = strCurrentCaption;
    if (CBoardEngine* engine = Engine()) {
        const int board = record->nBoardId ? record->nBoardId : g_nCurrentBoardId.load();
        record->pListClient = engine->GetListClient(board);
        record->pPageClient = engine->GetPageClient(board);
    }
    // What the read work item gets: a copy, never the record the list keeps.
    auto copy = std::make_unique<TopicPageInfo>();
    copy->strHost = record->strHost;
    copy->strUrl = record->strUrl;
    copy->strLocalName = record->strLocalName;
    copy->strDatetime = record->strDatetime;
    copy->strLocalTime = record->strLocalTime;
    copy->nBoardId = record->nBoardId;
    copy->pListClient = record->pListClient;
    copy->pPageClient = record->pPageClient;
    if (TopicPageInfo* shown = m_pContentProcess->FindPageRecordByLocalName(record->strLocalName)) {
        copy->nTabIndex = shown->nTabIndex;
        copy->strBookMark = shown->strBookMark;
        copy->strPostData = shown->strPostData;
        ActivateTab(shown->nTabIndex);
    } else {
        copy->strBookMark = record->strBookMark;
        copy->strPostData = record->strPostData;
        TopicPageInfo* opened = record.get();
        if (!OpenTopicRecord(std::move(record), bSameTab))
            return;
        copy->nTabIndex = opened->nTabIndex;
    }
    // Through the topic list's queue: the topic's folder stays busy until the read has run.
    if (m_ports.pTopicView)
        m_ports.pTopicView->QueueReadWorkItem(std::move(copy), 0);
}

void CMainFrame::OnTopicRefreshTab(Message& msg)
{
    std::unique_ptr<TopicPageInfo> record = msg.Take<TopicPageInfo>();
    if (!record)
        return;
    const int tab = m_pContentProcess->FindTabByLocalName(record->strLocalName);
    CBrowserView* view = BrowserAt(tab);
    if (!view)
        return;
    RefreshTab(view);
}

void CMainFrame::RefreshTab(CBrowserView* view)
{
    const QUrl sent(QString::fromStdString(OwnNavigation(view)));
    QWebEnginePage* page = view->Page();
    if (!sent.isEmpty() && page->isLoading() && SameAddress(page->requestedUrl(), sent)) {
        // A tab still loading the page the frame sent it to may have read the page's file before it
        // was written (the placeholder of a topic being fetched, or the failure page of an earlier
        // try); sent there again meanwhile, the browser engine may take it for the navigation under
        // way and keep what that read. Once that load has ended, a tab left with one of those pages
        // reads the page again.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(page, &QWebEnginePage::loadFinished, view, [page, connection](bool) {
            QObject::disconnect(*connection);
            if (IsStandInPageTitle(page->title()))
                page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
        });
        return;
    }
    // A tab on its way elsewhere is sent there again: a reload would reload the page it is leaving
    // and end the way there. Where the tab is, is the page it has committed.
    if (!sent.isEmpty() && !SameAddress(page->history()->currentItem().url(), sent))
        view->Navigate(sent);
    else
        page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void CMainFrame::OnTopicOpenLocal(Message& msg)
{
    std::unique_ptr<TopicPageInfo> record = msg.Take<TopicPageInfo>();
    if (!record || record->strLocalName.empty())
        return;
    // The captured page goes to the tab of its topic (the one whose first page shares its folder),
    // wherever that tab is now; when the topic's tab has closed, nowhere.
    const std::string folder = FolderOf(record->strLocalName);
    for (int i = 0; i < m_browserTabs->GetPageCount(); ++i) {
        TopicPageInfo* shown = m_pContentProcess->FindPageRecordByTab(i);
        if (shown && !folder.empty() && FolderOf(shown->strLocalName) == folder) {
            NavigateTab(BrowserAt(i), record->strLocalName);
            return;
        }
    }
}

void CMainFrame::OnGetNextPages(Message& msg)
{
    // The record is looked up again by its page: the tab may have closed since the page asked.
    std::string strLocalName;
    if (const std::string* name = msg.Payload<std::string>())
        strLocalName = *name;
    else if (auto* record = reinterpret_cast<TopicPageInfo*>(msg.wParam); record && m_pContentProcess->Contains(record))
        strLocalName = record->strLocalName;
    CollectNextPages(strLocalName);
}

void CMainFrame::CollectNextPages(const std::string& strLocalName)
{
    TopicPageInfo* record = m_pContentProcess->FindPageRecordByLocalName(strLocalName);
    CBrowserView* view = record ? BrowserAt(record->nTabIndex) : nullptr;
    if (!view)
        return;
    QPointer<CMainFrame> self(this);
    QPointer<QWebEnginePage> page(view->Page());
    if (page->isLoading()) {
        // The tab's page is being replaced (a topic refreshed after its download): it is read once
        // it is there, not half-built.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(page, &QWebEnginePage::loadFinished, this, [self, strLocalName, connection](bool) {
            QObject::disconnect(*connection);
            if (self)
                self->CollectNextPages(strLocalName);
        });
        return;
    }
    page->toHtml([self, page, strLocalName](const QString& html) {
        if (!self || !page)
            return;
        if (page->isLoading()) {
            self->CollectNextPages(strLocalName); // replaced while it was read
            return;
        }
        if (html.isEmpty())
            return;
        TopicPageInfo* current = self->m_pContentProcess->FindPageRecordByLocalName(strLocalName);
        CContentProcess* process = self->ContentProcess();
        if (!current || !process)
            return;
        std::vector<std::string> links = process->GetNextPageLinks(*current, Utf8ToGbk(html.toStdString()));
        if (!Settings().GetActivatePreDownload())
            return;
        if (CBoardEngine* engine = self->Engine())
            engine->QueuePagePreDownloads(
                links, OpenTopicPage{current->nBoardId, current->strLocalName, current->strUrl, current->strHost}, process);
    });
}

// ---- Dialogs of the tabs -----------------------------------------------------------------------

void CMainFrame::RunTabListDialog()
{
    CWindowsDlg dlg(
        m_browserTabs, [this](int index) { ActivateTab(index); },
        [this](int id, int high) { OnCommand(id, high, m_browserTabs); }, this);
    RunModalDialog(dlg);
    UpdateStatusText();
}

void CMainFrame::RunOpenDialog()
{
    CBrowserView* active = ActiveBrowser();
    COpenDlg dlg(active ? active->Url().toString() : QString(), false, this);
    if (RunModalDialog(dlg) != QDialog::Accepted || dlg.strAddress.isEmpty())
        return;
    OpenUrlInTab(dlg.strAddress, dlg.bNewTab);
}

} // namespace palaver
