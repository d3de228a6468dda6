#pragma once
// The script object of offline topic pages (one per browser tab), published on the tab's web
// channel as "external". It lets an offline page check its cached pictures, read and store the
// reader's display choices for its tab, and ask for the topic's further pages.
//
// Page scripts call it asynchronously; every method answers only while the page the tab holds is
// one from the cache (remote pages never get the channel, and a method called otherwise, also while
// the tab is on its way to an offline page, answers nothing).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <filesystem>
#include <functional>

namespace palaver {

class CPageRecordList;
struct TopicPageInfo;

class CHtmlControl : public QObject
{
    Q_OBJECT
public:
    explicit CHtmlControl(QObject* parent = nullptr);

    // The page-record list of the topic list view's content processor; null until the main window
    // sets it.
    CPageRecordList* pContentProcess = nullptr;

    // The tab this object belongs to: its index, and whether the page it holds is an offline one
    // (the page committed in the tab, never the address a navigation under way goes to).
    void SetTab(std::function<int()> tabIndex, std::function<bool()> holdsOfflinePage);
    void SetCacheRoot(std::filesystem::path cacheRoot) { m_cacheRoot = std::move(cacheRoot); }

    Q_INVOKABLE void SetTitle();
    Q_INVOKABLE QString GetResourceUrl();
    Q_INVOKABLE QVariant ImageUrlCheck(const QString& strUrl);
    Q_INVOKABLE int CheckToolSetting(const QString& strUrl);
    Q_INVOKABLE void SetTopicView(int nValue);
    Q_INVOKABLE void SetTopicText(int nValue);
    Q_INVOKABLE void SetTopicImage(int nValue);
    Q_INVOKABLE void SetTopicSign(int nValue);
    Q_INVOKABLE void SetUserName(const QString& strName);
    Q_INVOKABLE QString GetUserName(const QString& strUrl);
    Q_INVOKABLE QString GetTopicNextPages(const QString& strUrl);

    // The cache file a picture address names (its extension dropped, as cache files have none), as
    // a palaver://cache address; empty when the address is not a local one inside the cache or the
    // file is missing.
    static QString CachedPictureUrl(const QString& strUrl, const std::filesystem::path& cacheRoot);

private:
    bool CallerIsOffline() const;
    TopicPageInfo* CallerRecord() const;
    TopicPageInfo* RecordForAddress(const QString& strUrl) const;
    void SetFlag(int TopicPageInfo::*flag, int nValue, int nModule);

    std::function<int()> m_tabIndex;
    std::function<bool()> m_holdsOfflinePage;
    std::filesystem::path m_cacheRoot;
};

} // namespace palaver
