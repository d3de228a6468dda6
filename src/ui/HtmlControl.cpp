/*
 * Answers the scripts of offline topic pages: picture lookups in the cache, display choices kept
 * in page records, and requests for further pages. Calls that touch a record or the cache first
 * pass CallerIsOffline and give an empty or zero answer otherwise. Choices are stored in the
 * record of the object's own tab, while queries look a record up by the address the script passes.
 * SetTab, SetCacheRoot and pContentProcess have to be set beforehand, and without the tab
 * callbacks the object treats its page as not offline.
 */
#include "HtmlControl.h"

#include "Charset.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "MessageSink.h"
#include "PageRecords.h"
#include "PalaverScheme.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TextUtil.h"

namespace fs = std::filesystem;

namespace palaver {

CHtmlControl::CHtmlControl(QObject* parent) : QObject(parent) {}

void CHtmlControl::SetTab(std::function<int()> tabIndex, std::function<bool()> holdsOfflinePage)
{
    m_tabIndex = std::move(tabIndex);
    m_holdsOfflinePage = std::move(holdsOfflinePage);
}

bool CHtmlControl::CallerIsOffline() const
{
    return m_holdsOfflinePage && m_holdsOfflinePage();
}

TopicPageInfo* CHtmlControl::CallerRecord() const
{
    if (!pContentProcess || !m_tabIndex)
        return nullptr;
    return pContentProcess->FindPageRecordByTab(m_tabIndex());
}

TopicPageInfo* CHtmlControl::RecordForAddress(const QString& strUrl) const
{
    if (strUrl.isEmpty() || !pContentProcess)
        return nullptr;
    // An address without a record of its own falls back to the current page's record, which may be
    // null, so callers have to test the result.
    if (TopicPageInfo* record = pContentProcess->FindPageRecordInUrl(strUrl.toStdString()))
        return record;
    return g_pCurrentPage;
}

void CHtmlControl::SetTitle()
{
    if (!CallerIsOffline())
        return;
    ShowMessageBox({nullptr, QStringLiteral("欢迎来到Javascript世界"), ProgramCaption(), QMessageBox::NoIcon,
                    QMessageBox::Ok});
}

QString CHtmlControl::GetResourceUrl()
{
    return QString();
}

// Turns the address into a file path, drops the extension and checks that the file exists. With
// the cache root /data/cache, a cache address with path /img/12.gif leads to the file
// /data/cache/img/12.
QString CHtmlControl::CachedPictureUrl(const QString& strUrl, const fs::path& cacheRoot)
{
    QUrl url(strUrl);
    fs::path file;
    if (url.scheme() == QLatin1String("file") || IsCacheUrl(url)) {
        QString path = url.path(QUrl::FullyDecoded);
        // At most 511 UTF-8 bytes are accepted. An embedded null character is refused because
        // system calls would end the path there.
        if (path.toUtf8().size() >= 512 || path.contains(QChar(0)))
            return QString();
        // The leading "/" has to go, since joining an absolute path would replace cacheRoot
        // instead of extending it.
        file = IsCacheUrl(url) ? cacheRoot / fs::path(path.toStdString()).relative_path() : fs::path(path.toStdString());
    } else {
        return QString();
    }
    // Cache files have no extension.
    if (file.has_extension())
        file.replace_extension();
    // With an error code, an unreadable path counts as missing instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return QString();
    QUrl cached = CacheFileUrl(file, cacheRoot);
    return cached.isEmpty() ? QString() : cached.toString();
}

QVariant CHtmlControl::ImageUrlCheck(const QString& strUrl)
{
    if (!CallerIsOffline())
        return QVariant();
    QString cached = CachedPictureUrl(strUrl, m_cacheRoot);
    // A miss gives an invalid QVariant rather than an empty string, so the script can tell it from
    // an address.
    return cached.isEmpty() ? QVariant() : QVariant(cached);
}

int CHtmlControl::CheckToolSetting(const QString& strUrl)
{
    if (!CallerIsOffline())
        return 0;
    return CheckToolSettingCode(RecordForAddress(strUrl), ToolSettingDefaults::Of(Settings()));
}

// Shared by the four setters below; flag selects the record's member and nModule the usage
// counter. The use is counted even when the tab has no record and nothing is stored.
void CHtmlControl::SetFlag(int TopicPageInfo::*flag, int nValue, int nModule)
{
    if (!CallerIsOffline())
        return;
    if (TopicPageInfo* record = CallerRecord())
        record->*flag = nValue;
    ReportInterface().AddModuleCount(nModule);
}

void CHtmlControl::SetTopicView(int nValue)
{
    SetFlag(&TopicPageInfo::nViewFlag, nValue, 21);
}

void CHtmlControl::SetTopicText(int nValue)
{
    SetFlag(&TopicPageInfo::nTextFlag, nValue, 22);
}

void CHtmlControl::SetTopicImage(int nValue)
{
    SetFlag(&TopicPageInfo::nImageFlag, nValue, 23);
}

void CHtmlControl::SetTopicSign(int nValue)
{
    SetFlag(&TopicPageInfo::nSignFlag, nValue, 24);
}

void CHtmlControl::SetUserName(const QString& strName)
{
    if (!CallerIsOffline())
        return;
    // The name is kept as GBK in the record; GetUserName converts it back to UTF-8 for the script.
    if (TopicPageInfo* record = CallerRecord())
        record->strUserName = Utf8ToGbk(strName.toStdString());
    ReportInterface().AddModuleCount(25);
}

QString CHtmlControl::GetUserName(const QString& strUrl)
{
    if (!CallerIsOffline() || strUrl.isEmpty() || !pContentProcess)
        return QString();
    TopicPageInfo* record = RecordForAddress(strUrl);
    // "showall" means that no record was found. A record whose name was never set gives an empty
    // string instead.
    if (!record)
        return QStringLiteral("showall");
    return QString::fromStdString(GbkToUtf8(record->strUserName));
}

// Returns the author at once and does not wait for the pages, which are requested through a
// message to the main window. The message owns its copy of the page name, so that text stays valid
// until it is handled.
QString CHtmlControl::GetTopicNextPages(const QString& strUrl)
{
    if (!CallerIsOffline())
        return QString();
    TopicPageInfo* record = RecordForAddress(strUrl);
    if (!record)
        return QString();
    // The main window finds the record again by its page when the message arrives.
    PostToMainWindow(Message::With(WM_GET_NEXT_PAGES, std::make_unique<std::string>(record->strLocalName),
                                   reinterpret_cast<intptr_t>(record), 0));
    return QString::fromStdString(record->strAuthor);
}

} // namespace palaver
