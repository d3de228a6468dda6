#pragma once
// Offline topic pages: CContentProcess holds the sites' content rules and the picture queue, and
// the functions here fetch a topic page, cut its posts out by the site's rule, wrap them in the
// site's page template, write the result into the cache and register the page's pictures.
//
// Page bytes are held as fetched; after the charset step they are GBK, and so is everything the
// offline page gets. Host texts are a site's scheme and host (the topic's Host column), URL texts a
// path and query beginning with "/"; both are UTF-8. Every file written lies strictly inside the
// cache folder, is written whole (temporary file and rename), and an error answer never replaces
// a good offline copy.

#include "OfflinePages.h"
#include "PageRecords.h"
#include "ReplyRequest.h"
#include "WorkQueue.h"
#include "WriteFailures.h"

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

class Database;
class W3Client;
struct TopicPageInfo;

// One content_conf row. The four add/delete marker columns may hold several alternatives
// separated by "##"; the n-th start alternative pairs with the n-th end alternative.
struct ContentRule
{
    std::string forum_url;
    std::string template_file; // the "template" column: a file name in the template folder
    std::string add_start;
    std::string add_end;
    std::string delete_start;
    std::string delete_end;
    std::string page_start;
    std::string page_end;
    std::string page_href_start;
    std::string page_href_end;

    // The page becomes the text from the first matching add pair's start to its end (markers
    // kept); unchanged when no pair matches.
    void CutContent(std::string& page) const;
    // Removes the first region of the first matching delete pair (markers included).
    void DeleteRegion(std::string& page) const;
    // The text from the LAST page_start to the following page_end; empty when either is missing.
    void CutPageLinks(std::string& page) const;
    std::string PageLinksOf(const std::string& page) const;
    // The same from the FIRST page_href_start to the following page_href_end.
    void CutPageHrefRegion(std::string& page) const;
};

// The alternatives of a marker column ("a##b" gives "a" and "b"; "" gives one empty alternative).
std::vector<std::string> SplitMarkerAlternatives(std::string_view column);

// The title an offline page gets when its page has none.
inline constexpr std::string_view kNoTitleText = "<title> 无法显示标题 </title>";

class CContentProcess : public IAnswerPageWriter
{
public:
    static constexpr unsigned kThreadCount = 9;

    // Starts the picture queue (9 threads, below-normal priority). The rule list is empty.
    CContentProcess();
    CContentProcess(const CContentProcess&) = delete;
    CContentProcess& operator=(const CContentProcess&) = delete;
    // Stops the queue (items never run are discarded), then frees the rules. Running downloads
    // finish first; an owner that must not wait for them calls workQueue.Cancel() before.
    virtual ~CContentProcess();

    // Appends one rule per content_conf row of conf.db (the holder's pConfDB, or the given one), in
    // the order SQLite returns them. A database error ends the loading; the rules read stay.
    void LoadContentConf();
    void LoadContentConf(Database& confDb);
    void AddContentRule(const ContentRule& rule);

    // The first rule whose forum_url equals host exactly (case-sensitive, whole text).
    bool FindRule(const std::string& host, ContentRule& rule) const;
    const ContentRule* FindRule(const std::string& host) const;

    // The links to a topic's further pages in page (as shown in the browser, GBK) that the record
    // has not collected yet; they are appended to record.lstNextPages too. User-interface thread.
    std::vector<std::string> GetNextPageLinks(TopicPageInfo& record, const std::string& page) const;

    // The template folder (default: the data folder's template/) and the video-board host whose
    // pages get the page scripts (default: none). Set before work is queued.
    void SetTemplateFolder(std::filesystem::path folder) { m_templateFolder = std::move(folder); }
    const std::filesystem::path& TemplateFolder() const { return m_templateFolder; }
    void SetVideoBoardHost(std::string host) { m_strVideoBoardHost = std::move(host); }
    const std::string& VideoBoardHost() const { return m_strVideoBoardHost; }
    // The template's text: at most 65,536 bytes, up to its first zero byte; nothing when the file
    // is missing or cannot be read, or the name is not a plain file name.
    std::optional<std::string> ReadTemplate(const std::string& name) const;
    // Where the template of that name is looked for.
    std::string TemplatePath(const std::string& name) const;

    // Queues a picture item; false (the item discarded) once the queue has stopped.
    bool AddPictureItem(std::unique_ptr<WorkItemBase> item);

    // The reply flow keeps a posted reply's answer page as the topic's offline page.
    bool DownloadTopicPage(const std::string& strHost, const std::string& strUrl, W3Client* pClient,
                           const std::string& strFile, bool bDownloadNow) override;

    CWorkQueue workQueue;
    const int nThreadCount = static_cast<int>(kThreadCount);
    std::list<std::unique_ptr<ContentRule>> lstContentRules;
    // The records of the topic pages the browser tabs show (user-interface thread only).
    CPageRecordList lstPageRecords;

private:
    std::filesystem::path m_templateFolder;
    std::string m_strVideoBoardHost;
};

// The page's full address: the scheme and authority of host followed by url (which the site's
// client requests), so a host text carrying a path is not doubled.
std::string PageAddress(const std::string& host, const std::string& url);
// The scheme and authority of an address ("http://a.b:81" of "http://a.b:81/x").
std::string AddressOrigin(const std::string& address);

// Turns a fetched page into the offline page in place. Without a rule for host the page stays as
// fetched; when the rule's cut leaves nothing, the page stays whole (converted to GBK). The page's
// character set is found as a browser finds it, from contentType (the answer's Content-Type
// header) and the page's own declarations; a page kept as fetched whose header named a charset
// its bytes do not say is kept as UTF-8 behind a byte order mark (PageForFile). False, the page
// left as it was, when the rule's template cannot be read: no offline page is made without it.
bool BuildLocalPage(std::string& page, const CContentProcess& process, const std::string& host,
                    const std::string& url, std::string_view contentType = {});

// The absolute address of an img source on a page (http and https only); empty for a source that
// names another scheme, and for a relative source on a page whose address is not http or https. "." and ".." levels are resolved; blanks and non-ASCII characters of the
// source (GBK text, or UTF-8 when bGbkPage is clear) are sent as percent-encoded UTF-8.
std::string ResolvePictureAddress(const std::string& source, const std::string& pageAddress, bool bGbkPage = true);
// The cache file of a picture: cacheFolder (ending in "/") + host without port + the path's
// levels, each URL-decoded and made a safe name, without query and extension. Nothing when the
// address is not http(s), has no path, holds a ".." level, or would need 512 bytes or more.
std::optional<std::string> PictureCachePath(const std::string& cacheFolder, const std::string& address);

// Registers or queues the pictures of a built page (one item per new source whose cache file is
// missing) and removes its frames.
void QueuePictures(const std::string& host, const std::string& url, CContentProcess& process, std::string& page,
                   bool bDownloadNow);
// Deletes every iframe and frame element; true when one was deleted.
bool RemoveFrames(std::string& page);

// Fetches a page by GET and writes its offline page to localPath; true only for a 200 answer
// whose page was written. An answer that leaves an empty page is a failed one: the failed-answer
// page is written (unless a good copy is there). client null: a temporary client connected to host.
bool DownloadTopicPage(const std::string& host, const std::string& url, CContentProcess& process, W3Client* client,
                       const std::string& localPath, bool bDownloadNow);
// Fetches a page by form POST with the record's post data and writes it to the record's
// strBookMark (when set) or strLocalName; true when a page with content was written.
bool PostTopicPage(CContentProcess& process, W3Client* client, const TopicPageInfo& record);

struct NewFolderRead
{
    std::string strPath;  // the offline page (or where it would have been)
    bool bSaved = false;  // a page with content, of a 200 answer, was written there
};
// Reads a topic that has no offline file yet into a new GUID folder of the cache.
NewFolderRead ReadTopicIntoNewFolder(W3Client* client, const std::string& host, CContentProcess& process,
                                     const std::string& url);

} // namespace palaver
