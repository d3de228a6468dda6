#pragma once
// The rows of the topic list page: one TopicRow per topic shown, built from its TopicInfo, with the
// attributes the row actions read and change. The view keeps the rows of the shown page in a
// CTopicPageRows keyed by the topic's address; the page only draws them.
//
// Nothing here touches the page, the database or the disk except where a function says so.

#include "TopicPageInfo.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace palaver {

struct TopicInfo;

// The row types and read marks the page and the row actions use.
namespace rowtype {
inline constexpr const char* kFavorite = "favorite";
inline constexpr const char* kFollowed = "attension";
inline constexpr const char* kIgnored = "ignore";
inline constexpr const char* kRead = "readed_topic";
inline constexpr const char* kNewReply = "new_reply";
inline constexpr const char* kNew = "new_topic";
inline constexpr const char* kLoading = "loading";
} // namespace rowtype

namespace readflag {
inline constexpr const char* kOld = "old";
inline constexpr const char* kReply = "reply";
inline constexpr const char* kNew = "new";
} // namespace readflag

// The counts the site could not give are stored as this and shown empty.
inline constexpr const char* kNoCountText = "999999";

struct TopicRow
{
    std::string strClass = "body";
    std::string strType;
    std::string strReadFlag;
    // cell 1: the title and the topic's addresses and offline copy
    std::string strTitle;
    std::string strHost;
    std::string strRemote; // the topic's address: the row's key
    std::string strLocal;  // full path of the offline first page
    std::string strBookMark;
    std::string strPostData;
    std::string strAuthor;     // cell 2
    std::string strReplyCount; // cell 3, shown text
    std::string strReadCount;  // cell 4, shown text
    std::string strDatetime;   // cell 5, shown text
    std::string strRemoteTime; // cell 5 attributes
    std::string strLocalTime;
    bool bChecked = false;

    bool operator==(const TopicRow&) const = default;
};

// The type of a stored topic: its care word, else its read state.
std::string RowTypeOf(const TopicInfo& topic);
// "old", "reply" or "new" for ReadFlag 1, 2 or anything else.
std::string ReadFlagTextOf(int nReadFlag);
// The type a row of that read mark has without a care word: new_topic, readed_topic, new_reply;
// empty for any other read mark.
std::string PlainTypeFor(const std::string& strReadFlag);
TopicRow MakeTopicRow(const TopicInfo& topic);

// True for the types that opening a topic turns into readed_topic.
bool IsUnreadType(const std::string& strType);

// The care toggles of the row menu: 1 favourite, 2 followed, 3 ignored.
const char* CareWordOf(int nCareFlag);
// Toggles the care word of nCareFlag on the row and gives the care flag to store: the row's type
// becomes the word (flag nCareFlag) or, when it already was the word, its plain type again (flag 0;
// the type stays as it is for an unknown read mark).
int ToggleCareType(TopicRow& row, int nCareFlag);
// Forgets the row's offline copy: read mark "new", a read or new-reply type back to new_topic (care
// words stay), no local file, bookmark, post data or local time.
void ResetRowCopy(TopicRow& row);

// The request rule of the pre-downloads. A row gets a request when its type is not "loading" and
// - its read mark is "reply": the request's file is the row's local file, or
// - its read mark is "new" and it has no local file: the file is a new topic folder
//   (makeTopicFolder, which gives "" when it cannot make one: then no request) + "/" + the page's
//   cache name, and becomes the row's local file.
// A row that gets one shows "loading" and its local time becomes its remote time; the request keeps
// its old type and the page nPage.
std::optional<PreDownloadRequest> MakePreDownloadRequest(TopicRow& row, int nPage,
                                                         const std::function<std::string()>& makeTopicFolder);

// The rows of the shown page in page order, keyed by their address, with the checked set.
class CTopicPageRows
{
public:
    void Assign(std::vector<TopicRow> rows);
    void Clear();

    const std::vector<TopicRow>& Rows() const { return m_rows; }
    size_t Size() const { return m_rows.size(); }
    bool Empty() const { return m_rows.empty(); }
    TopicRow* Find(const std::string& strUrl);
    const TopicRow* Find(const std::string& strUrl) const;
    // The addresses of the checked rows of class "body", in page order.
    std::vector<std::string> CheckedUrls() const;

    // A main or secondary button pressed on a row: the checked set as a table grid keeps it. The
    // main button alone checks only that row; with control it toggles the row; with shift it checks
    // the rows from the last row clicked without shift to this one (with control as well, adding to
    // the rows checked before). The secondary button on an unchecked row checks only that row and
    // leaves a checked one as it is. False when nothing changed.
    bool PressOnRow(const std::string& strUrl, bool bSecondary, bool bControl, bool bShift);

private:
    std::vector<TopicRow> m_rows;
    std::map<std::string, size_t> m_mapUrlToRow;
    std::string m_strAnchor;
};

} // namespace palaver
