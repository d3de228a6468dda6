// Browser events: tab titles, the account page's user name, logins seen in online pages, automatic
// replies, new windows, and the capture of navigations inside an offline topic page.
#include "MainFrame.h"

#include "AsciiText.h"
#include "BoardEngine.h"
#include "BrowserView.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "FrameCommandIds.h"
#include "FrameHelpers.h"
#include "FrameSites.h"
#include "Messages.h"
#include "PalaverScheme.h"
#include "ReplyRequest.h"
#include "Settings.h"
#include "TextUtil.h"
#include "TopicList.h"
#include "TopicPageFiles.h"
#include "TopicWorkItems.h"
#include "WebProfiles.h"

#include <QPointer>
#include <QWebEnginePage>
#include <sys/stat.h>

namespace palaver {

using namespace frame;

namespace {

constexpr size_t kMaxUserNameBytes = 255;

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsUtf8Charset(const std::string& charset)
{
    const std::string lower = ToLower(charset);
    return lower == "utf-8" || lower == "utf8";
}

// A link of an offline page the browser resolved against the cache scheme: there the path is the
// link's path on the site, joined to the site's address by the engine's rule.
std::string SiteAddressOfCachedLink(const std::string& strHost, const QUrl& link)
{
    return PageAddress(strHost, link.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
}

} // namespace

intptr_t CMainFrame::OnBrowserMessage(Message& msg)
{
    auto* view = reinterpret_cast<CBrowserView*>(msg.wParam);
    const std::string* text = msg.Payload<std::string>();
    const std::string strText = text ? *text : std::string();
    // Events of a view that has already left the strip are old news.
    const int tab = m_browserTabs->PageIndex(view);
    switch (msg.id) {
    case WM_BROWSER_TITLECHANGE:
        if (tab >= 0)
            m_browserTabs->SetPageTitle(tab, TabCaption(view, QString::fromStdString(strText)));
        return 0;
    case WM_BROWSER_DOCUMENTCOMPLETE:
        if (tab >= 0) {
            // A page loaded again with the title it had (an answer page over its topic) announces
            // no new title: the caption is taken from the page once it is there.
            m_browserTabs->SetPageTitle(tab, TabCaption(view, view->Title()));
            OnDocumentComplete(view, strText);
        }
        return 0;
    case WM_BROWSER_NAVIGATECOMPLETE:
        if (tab < 0)
            return 0;
        UpdateCurrentPage();
        if (TopicPageInfo* record = g_pCurrentPage)
            TryAutoReply(record->strLocalName);
        else
            CheckLoginByCookies();
        UpdateStatusText();
        return 0;
    case WM_BROWSER_BEFORENAVIGATE:
        if (const NavigationRecord* nav = msg.Payload<NavigationRecord>())
            return tab >= 0 ? OnBeforeNavigate(view, *nav) : 0;
        return 0;
    case WM_BROWSER_NEWWINDOW: {
        std::string address = strText;
        if (TopicPageInfo* record = g_pCurrentPage) {
            // A link of an offline page resolved against the local folder goes back to the site.
            if (address.find("file://") != std::string::npos) {
                const size_t colon = address.size() > 8 ? address.find(':', 8) : std::string::npos;
                if (colon != std::string::npos)
                    address = PageAddress(record->strHost, address.substr(colon + 1));
            } else if (IsCacheUrl(QUrl(QString::fromStdString(address)))) {
                // Here offline pages are served from the cache scheme: its path is the path on the site.
                const QUrl local(QString::fromStdString(address));
                address = SiteAddressOfCachedLink(record->strHost, local);
            }
        }
        OpenUrlInTab(QString::fromStdString(address), true);
        return 0;
    }
    default:
        return 0;
    }
}

QString CMainFrame::TabCaption(const CBrowserView* view, const QString& strTitle)
{
    if (!view)
        return strTitle;
    // A page without a title is named by its address, the blank page by what it is.
    const QString address = view->Url().toString();
    if (!strTitle.isEmpty() && strTitle != address)
        return strTitle;
    return address == QLatin1String("about:blank") ? CCustomTabView::BlankPageTitle() : address;
}

void CMainFrame::OnDocumentComplete(CBrowserView* view, const std::string& strUrl)
{
    if (view == ActiveBrowser())
        UpdateStatusText();
    const std::string account = FrameSites().strAccountPage;
    if (account.empty() || strUrl != account)
        return;
    // The account page names the user logged in at the maker's platform.
    QPointer<CMainFrame> self(this);
    view->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('lbl_username');return e?e.textContent:'';})()"),
        [self, strUrl](const QVariant& value) {
            const std::string name = value.toString().toStdString();
            if (!self || name.empty())
                return;
            if (self->m_ports.pForumView)
                self->m_ports.pForumView->SetSiteLoginState(CCookieSetting::GetDomain(strUrl), true, name);
            self->UpdateStatusText();
        });
}

void CMainFrame::CheckLoginByCookies()
{
    CBrowserView* view = ActiveBrowser();
    CCookieSetting* logins = CCookieSetting::GetInstance();
    if (!view || !logins)
        return;
    const std::string address = view->Url().toString().toStdString();
    if (address.empty() || !logins->IsLoginPage(address))
        return;
    std::string domain;
    const int state = logins->CheckLoginState(address, domain);
    if (state == CCookieSetting::kLoggedIn) {
        const std::string name = logins->GetUserName(domain);
        if (name.empty())
            return;
        const FrameSiteConfig sites = FrameSites();
        if (!sites.strPortalDomain.empty() && domain == sites.strPortalDomain)
            domain = sites.strPortalAliasDomain;
        if (m_ports.pForumView)
            m_ports.pForumView->SetSiteLoginState(domain, true, name);
        PostReadNowToCurrentBoard();
    } else if (state == CCookieSetting::kLoggedOut) {
        logins->RemoveUserName(domain);
        if (m_ports.pForumView)
            m_ports.pForumView->SetSiteLoginState(domain, false, std::string());
    }
}

void CMainFrame::TryAutoReply(const std::string& strLocalName)
{
    if (strLocalName.empty())
        return;
    CTopicList topics;
    std::unique_ptr<TopicInfo> row = topics.FindByLocalName(strLocalName);
    if (!row || row->Url.empty() || row->AutoReplyFlag == 1)
        return;
    // Once per topic in a run, however often its page (or a frame of it) finishes loading.
    if (m_autoReplied.count(row->Url))
        return;
    const int nSiteId = SiteIdOfHost(row->Host);
    if (nSiteId <= 0 || !Settings().IsAutoReplyEnabled(nSiteId))
        return;
    const std::string text = Settings().GetAutoReplyContent(nSiteId);
    CCookieSetting* logins = CCookieSetting::GetInstance();
    std::string domain;
    if (text.empty() || !logins || !logins->IsLoggedIn(row->Host, domain))
        return;
    TopicPageInfo* record = m_pContentProcess->FindPageRecordByLocalName(strLocalName);
    if (!record)
        return;
    if (PostReply(WM_AUTOREPLY_POST, MakeReplyRequest(*record, text, std::string())))
        m_autoReplied.insert(row->Url);
}

intptr_t CMainFrame::OnBeforeNavigate(CBrowserView* view, const NavigationRecord& nav)
{
    if (nav.hasPostData)
        CapturePostedUserName(nav);
    // Pages the frame itself sent a tab to, and navigations of background tabs, are not captured.
    if (OwnNavigation(view) == nav.url)
        return 0;
    if (view != ActiveBrowser() || !g_pCurrentPage)
        return 0;
    return CaptureInsideTopic(view, nav);
}

void CMainFrame::CapturePostedUserName(const NavigationRecord& nav)
{
    CCookieSetting* logins = CCookieSetting::GetInstance();
    if (!logins)
        return;
    const std::string tag = logins->GetUserTag(nav.url);
    if (tag.empty())
        return;
    const size_t at = nav.postData.find(tag + "=");
    if (at == std::string::npos)
        return;
    const size_t start = at + tag.size() + 1;
    const size_t end = nav.postData.find('&', start);
    if (end == std::string::npos)
        return;
    // The form sent the value in the page's charset.
    std::string bytes = UrlDecode(std::string_view(nav.postData).substr(start, end - start));
    if (bytes.size() > kMaxUserNameBytes)
        bytes.resize(kMaxUserNameBytes);
    const std::string name = IsUtf8Charset(nav.charset) ? SanitizeUtf8(bytes) : GbkToUtf8(bytes);
    if (!name.empty())
        logins->SetUserName(nav.url, name);
}

void CMainFrame::QueueCapture(const TopicPageInfo& current, std::string strUrl, std::string strLocalName,
                              std::string strPostData)
{
    if (!m_ports.pTopicView)
        return;
    auto record = std::make_unique<TopicPageInfo>();
    record->strHost = current.strHost;
    record->strUrl = std::move(strUrl);
    record->nTabIndex = current.nTabIndex;
    record->nBoardId = current.nBoardId;
    record->pListClient = current.pListClient;
    record->pPageClient = current.pPageClient;
    record->strLocalName = std::move(strLocalName);
    record->strPostData = std::move(strPostData);
    m_ports.pTopicView->QueueReadWorkItem(std::move(record), 1);
}

intptr_t CMainFrame::CaptureInsideTopic(CBrowserView* view, const NavigationRecord& nav)
{
    TopicPageInfo& current = *g_pCurrentPage;
    const std::string& address = nav.url;
    if (nav.hasPostData) {
        if (current.strUrl.empty() || address.find(current.strUrl) == std::string::npos)
            return 0;
        // A later page reached by the topic's own form: kept beside the first page.
        const std::string local = PostedPageLocalName(current.strLocalName, nav.postData);
        current.strBookMark = local;
        current.strPostData = nav.postData;
        // A page whose fetch failed (its file holds the failure) is fetched again.
        if (HasGoodOfflineCopy(local))
            NavigateTab(view, local);
        else
            QueueCapture(current, current.strUrl, local, nav.postData);
        return 1;
    }
    if (ToLower(address).find("reply") != std::string::npos) {
        SetReplyPane(true);
        return 1;
    }
    const std::string* match = nullptr;
    for (const std::string& next : current.lstNextPages)
        if (!next.empty() && address.find(next) != std::string::npos) {
            match = &next;
            break;
        }
    if (!match)
        return 0;
    std::string siteAddress = address;
    if (address.find("http") == std::string::npos) {
        // A link the browser resolved against the offline page: the cached file itself, when it is
        // one of the topic's own files.
        const QUrl url(QString::fromStdString(address));
        const std::optional<std::filesystem::path> file = ResolvePalaverUrl(url, m_profiles.Roots());
        std::error_code ec;
        const std::filesystem::path topicFolder = std::filesystem::weakly_canonical(current.strLocalName, ec).parent_path();
        if (file && !ec && file->parent_path() == topicFolder && FileExists(file->string())) {
            NavigateTab(view, file->string());
            return 1;
        }
        if (!IsCacheUrl(url))
            return 0;
        // A link the site wrote relative to its own root ("/classic/thread-7-2.html"): offline pages
        // are served from the cache scheme, so its path there is its path on the site.
        siteAddress = SiteAddressOfCachedLink(current.strHost, url);
    }
    const std::string local = LinkedPageLocalName(current.strLocalName, siteAddress);
    current.strBookMark = AddressPathFrom(siteAddress, 8);
    if (HasGoodOfflineCopy(local)) {
        NavigateTab(view, local);
    } else {
        std::string path = AddressPathFrom(siteAddress, 7);
        if (!path.empty())
            QueueCapture(current, std::move(path), local, std::string());
    }
    return 1;
}

} // namespace palaver
