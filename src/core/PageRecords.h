#pragma once
// The records of topic pages shown in browser tabs, and the list that keeps one per tab.
//
// A TopicPageInfo describes one topic page being read or shown. The page-record list keeps one for
// every browser tab that shows an offline topic page, keyed by the tab's index; the main window adds,
// finds, renumbers and drops records as tabs open, move and close, and turns dropped records into
// bookmark updates for the topic database. The topic page processor (CContentProcess) holds one
// list; everything here runs on the user-interface thread.

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace palaver {

class SettingsStore;

class W3Client;

struct TopicPageInfo
{
    std::string strBoardCaption; // caption of the board shown when the topic was opened
    std::string strHost;         // scheme and host of the topic's site
    std::string strUrl;          // path and query of the page
    std::string strAuthor;       // the topic's author as listed
    std::string strLocalName;    // full path of the offline page file; empty when none yet
    std::string strDatetime;     // the topic's listed date and time
    std::string strLocalTime;    // the listed date the offline page was made from
    int nTabIndex = -1;          // browser tab showing the page; -1 when none
    int nBoardId = 0;
    std::list<std::string> lstNextPages; // links to the topic's further pages already collected
    std::string strPostData;             // form data of a page reached by POST; empty for GET
    W3Client* pListClient = nullptr;     // the site's list client (not owned)
    W3Client* pPageClient = nullptr;     // the site's page client (not owned, may be null)
    std::string strBookMark; // last viewed page when not the first; for a posted page its local file
    int nViewFlag = 0;
    int nTextFlag = 0;
    int nImageFlag = 0;
    int nSignFlag = 0;
    std::string strUserName; // user name set by the page script (GBK bytes)
};

// One bookmark update for the topic database: the topic's address, the page last viewed and the form
// data of a posted page. Two empty texts clear the stored bookmark.
struct BookmarkInfo
{
    std::string Url;
    std::string BookMark;
    std::string MarkPostData;
    bool operator==(const BookmarkInfo&) const = default;
};

// The bookmark a dropped record leaves, or null when its bookmark is empty.
std::unique_ptr<BookmarkInfo> MakeBookmarkInfo(const TopicPageInfo& record);

// The record of the active tab, or null (user-interface thread only). Set to null before the record
// it points to is freed.
extern TopicPageInfo* g_pCurrentPage;

class CPageRecordList
{
public:
    CPageRecordList() = default;
    CPageRecordList(const CPageRecordList&) = delete;
    CPageRecordList& operator=(const CPageRecordList&) = delete;

    void AddPageRecord(std::unique_ptr<TopicPageInfo> record);
    int FindTabByLocalName(const std::string& strLocalName) const;
    TopicPageInfo* FindPageRecordByLocalName(const std::string& strLocalName) const;
    TopicPageInfo* FindPageRecordByTab(int nTabIndex) const;
    // The first record whose strUrl occurs anywhere in the address.
    TopicPageInfo* FindPageRecordInUrl(const std::string& strAddress) const;
    // Takes the first record with that index out and frees it; its bookmark when it has one.
    std::unique_ptr<BookmarkInfo> RemovePageRecord(int nTabIndex);
    // Every record whose index is greater moves down by one (the tab at nTabIndex was closed).
    void ShiftTabIndexes(int nTabIndex);
    void SwapTabIndexes(int a, int b);
    void RemoveAllPageRecords(std::vector<BookmarkInfo>& lstBookmarks);
    // Drops every record but the one of that tab, which gets index 0.
    void KeepOnlyTab(int nTabIndex, std::vector<BookmarkInfo>& lstBookmarks);

    size_t Size() const { return m_records.size(); }
    bool Contains(const TopicPageInfo* record) const;

private:
    void Drop(std::list<std::unique_ptr<TopicPageInfo>>::iterator it, std::vector<BookmarkInfo>* out);

    std::list<std::unique_ptr<TopicPageInfo>> m_records;
};

// The display choices in force for a page, as the page script's tool bar reads them: 1 picture
// browsing; otherwise a sum of 2 (text), 3 (images) and 4 (signatures), or 8 when none is chosen.
// The defaults are the reader's settings; a record's flag of 1 means on, 0 the setting decides, any
// other value off. A view flag of 2 empties the record's user name.
struct ToolSettingDefaults
{
    bool bViewType = false;
    bool bTopicText = false;
    bool bTopicImage = false;
    bool bTopicSign = false;

    // The reader's settings of the store.
    static ToolSettingDefaults Of(const SettingsStore& settings);
};
int CheckToolSettingCode(TopicPageInfo* record, const ToolSettingDefaults& defaults);
// True when the record's page is in picture browsing (the code 1 above), the record left unchanged.
bool IsPictureBrowsing(const TopicPageInfo& record, const ToolSettingDefaults& defaults);

} // namespace palaver
