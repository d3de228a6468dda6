/*
 * Turns stored topics into page rows whose type and read mark are plain strings, then changes
 * those strings as row actions ask. The read mark is kept beside the type, so a care word or
 * "loading" can cover the read state without losing it. The page's rows sit in a vector with a map
 * from address to position, and lookups and button presses go through that map. Assign rebuilds
 * both, so a pointer from Find must not be kept across Assign or Clear.
 */
#include "TopicRows.h"

#include "CacheFiles.h"
#include "TopicList.h"

#include <algorithm>

namespace palaver {

std::string RowTypeOf(const TopicInfo& topic)
{
    // A care word hides the read state: CareFlag 2 with ReadFlag 1 gives "attension", not
    // "readed_topic".
    if (const char* word = CareWordOf(topic.CareFlag); *word)
        return word;
    if (topic.ReadFlag == 1)
        return rowtype::kRead;
    if (topic.ReadFlag == 2)
        return rowtype::kNewReply;
    return rowtype::kNew;
}

std::string ReadFlagTextOf(int nReadFlag)
{
    if (nReadFlag == 1)
        return readflag::kOld;
    if (nReadFlag == 2)
        return readflag::kReply;
    return readflag::kNew;
}

std::string PlainTypeFor(const std::string& strReadFlag)
{
    if (strReadFlag == readflag::kNew)
        return rowtype::kNew;
    if (strReadFlag == readflag::kOld)
        return rowtype::kRead;
    if (strReadFlag == readflag::kReply)
        return rowtype::kNewReply;
    return {};
}

TopicRow MakeTopicRow(const TopicInfo& topic)
{
    auto countText = [](const std::string& count) { return count == kNoCountText ? std::string() : count; };
    TopicRow row;
    row.strType = RowTypeOf(topic);
    row.strReadFlag = ReadFlagTextOf(topic.ReadFlag);
    row.strTitle = topic.Title;
    row.strHost = topic.Host;
    row.strRemote = topic.Url;
    row.strLocal = topic.LocalName;
    row.strBookMark = topic.BookMark;
    row.strPostData = topic.MarkPostData;
    row.strAuthor = topic.Author;
    row.strReplyCount = countText(topic.ReplyCount);
    row.strReadCount = countText(topic.ReadCount);
    row.strDatetime = topic.Datetime;
    // Shown and remote time start equal, but opening a topic compares only the remote one with the
    // local time, to tell whether the offline copy is out of date.
    row.strRemoteTime = topic.Datetime;
    row.strLocalTime = topic.LocalTime;
    return row;
}

bool IsUnreadType(const std::string& strType)
{
    // The care words are left out, so opening a favourite, followed or ignored topic leaves its
    // word in place.
    return strType == rowtype::kNew || strType == rowtype::kNewReply || strType == rowtype::kLoading;
}

const char* CareWordOf(int nCareFlag)
{
    switch (nCareFlag) {
    case 1:
        return rowtype::kFavorite;
    case 2:
        return rowtype::kFollowed;
    case 3:
        return rowtype::kIgnored;
    default:
        // Empty rather than null, because callers dereference the result or build a std::string
        // from it.
        return "";
    }
}

int ToggleCareType(TopicRow& row, int nCareFlag)
{
    const std::string word = CareWordOf(nCareFlag);
    // Another care word is replaced, not combined: flag 1 on an "ignore" row makes it "favorite"
    // and returns 1; flag 1 again with read mark "old" makes it "readed_topic" and returns 0. The
    // flag has to be 1 to 3, since any other would blank the type.
    if (row.strType != word) {
        row.strType = word;
        return nCareFlag;
    }
    if (std::string plain = PlainTypeFor(row.strReadFlag); !plain.empty())
        row.strType = std::move(plain);
    return 0;
}

void ResetRowCopy(TopicRow& row)
{
    row.strReadFlag = readflag::kNew;
    if (row.strType == rowtype::kNewReply || row.strType == rowtype::kRead)
        row.strType = rowtype::kNew;
    row.strLocal.clear();
    row.strBookMark.clear();
    row.strPostData.clear();
    row.strLocalTime.clear();
}

std::optional<PreDownloadRequest> MakePreDownloadRequest(TopicRow& row, int nPage,
                                                         const std::function<std::string()>& makeTopicFolder)
{
    // A row already loading is refused, so asking twice queues one request.
    if (row.strType == rowtype::kLoading)
        return std::nullopt;
    std::string localName;
    if (row.strReadFlag == readflag::kReply) {
        localName = row.strLocal;
    } else if (row.strReadFlag == readflag::kNew && row.strLocal.empty()) {
        const std::string folder = makeTopicFolder ? makeTopicFolder() : std::string();
        // Returns before the row is changed, so a later call can try again.
        if (folder.empty())
            return std::nullopt;
        localName = folder + "/" + UrlToLocalPageName(row.strRemote);
        row.strLocal = localName;
    } else {
        return std::nullopt;
    }

    PreDownloadRequest request;
    request.strHost = row.strHost;
    request.strUrl = row.strRemote;
    request.strLocalName = std::move(localName);
    request.strLocalTime = row.strRemoteTime;
    // Has to be taken before the type is overwritten with "loading" below, or the old type would
    // be lost.
    request.strRowType = row.strType;
    request.nPage = nPage;
    row.strType = rowtype::kLoading;
    row.strLocalTime = row.strRemoteTime;
    return request;
}

// ---- CTopicPageRows ----------------------------------------------------------------------------

void CTopicPageRows::Assign(std::vector<TopicRow> rows)
{
    m_rows = std::move(rows);
    m_mapUrlToRow.clear();
    // emplace leaves an existing key alone: for addresses A, B, A the map holds A at 0 and B at 1,
    // and Find never reaches the third row.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_mapUrlToRow.emplace(m_rows[i].strRemote, i); // the first row of an address is its row
    // A shift range must not start from a row clicked in the previous set of rows.
    m_strAnchor.clear();
}

void CTopicPageRows::Clear()
{
    Assign({});
}

TopicRow* CTopicPageRows::Find(const std::string& strUrl)
{
    const auto it = m_mapUrlToRow.find(strUrl);
    return it == m_mapUrlToRow.end() ? nullptr : &m_rows[it->second];
}

const TopicRow* CTopicPageRows::Find(const std::string& strUrl) const
{
    const auto it = m_mapUrlToRow.find(strUrl);
    return it == m_mapUrlToRow.end() ? nullptr : &m_rows[it->second];
}

std::vector<std::string> CTopicPageRows::CheckedUrls() const
{
    std::vector<std::string> urls;
    for (const TopicRow& row : m_rows)
        if (row.bChecked && row.strClass == "body")
            urls.push_back(row.strRemote);
    return urls;
}

bool CTopicPageRows::PressOnRow(const std::string& strUrl, bool bSecondary, bool bControl, bool bShift)
{
    const auto it = m_mapUrlToRow.find(strUrl);
    if (it == m_mapUrlToRow.end())
        return false;
    const size_t index = it->second;
    std::vector<bool> checked(m_rows.size(), false);
    for (size_t i = 0; i < m_rows.size(); ++i)
        checked[i] = m_rows[i].bChecked;
    // The return value compares against this copy, so a plain press on the only checked row gives
    // false even though the anchor may move.
    std::vector<bool> before = checked;

    if (bSecondary) {
        if (!checked[index]) {
            std::fill(checked.begin(), checked.end(), false);
            checked[index] = true;
            m_strAnchor = strUrl;
        }
    } else if (bShift && m_mapUrlToRow.count(m_strAnchor)) {
        // Without an anchor among the rows, a shift press is handled as a control or plain press
        // instead. The anchor stays put here, so repeated shift presses pivot on it: with the
        // anchor at 2, shift on 5 checks 2 to 5, and shift on 0 then checks 0 to 2.
        const size_t anchor = m_mapUrlToRow.at(m_strAnchor);
        if (!bControl)
            std::fill(checked.begin(), checked.end(), false);
        for (size_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
            checked[i] = true;
    } else if (bControl) {
        checked[index] = !checked[index];
        m_strAnchor = strUrl;
    } else {
        std::fill(checked.begin(), checked.end(), false);
        checked[index] = true;
        m_strAnchor = strUrl;
    }

    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].bChecked = checked[i];
    return checked != before;
}

} // namespace palaver
