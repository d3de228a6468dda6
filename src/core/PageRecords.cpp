/*
 * Keeps the page records, finds them by tab, file or address, and turns those that leave into
 * bookmark updates; the last functions work out a page's display code from its own flags and the
 * settings. The removing methods go through Drop, which clears g_pCurrentPage before the record is
 * freed. Searches walk the list in the order of adding and return the first match as a borrowed
 * pointer, good until that record is dropped.
 */
#include "PageRecords.h"

#include "Settings.h"

#include <algorithm>

namespace palaver {

TopicPageInfo* g_pCurrentPage = nullptr;

std::unique_ptr<BookmarkInfo> MakeBookmarkInfo(const TopicPageInfo& record)
{
    if (record.strBookMark.empty())
        return nullptr;
    auto info = std::make_unique<BookmarkInfo>();
    info->Url = record.strUrl;
    // A bookmark naming the topic's first page (its address, or for a posted page its local file)
    // clears the stored bookmark.
    const std::string& firstPage = record.strPostData.empty() ? record.strUrl : record.strLocalName;
    // For a topic at /t?id=7 last viewed at /t?id=7&p=3, the update carries the second address;
    // last viewed at /t?id=7, both texts stay empty.
    if (record.strBookMark != firstPage) {
        info->BookMark = record.strBookMark;
        info->MarkPostData = record.strPostData;
    }
    return info;
}

// A null record is ignored, which lets the other methods dereference every entry without a test.
void CPageRecordList::AddPageRecord(std::unique_ptr<TopicPageInfo> record)
{
    if (record)
        m_records.push_back(std::move(record));
}

int CPageRecordList::FindTabByLocalName(const std::string& strLocalName) const
{
    const TopicPageInfo* record = FindPageRecordByLocalName(strLocalName);
    // The result is -1 for no match and also for a record that no tab shows.
    return record ? record->nTabIndex : -1;
}

TopicPageInfo* CPageRecordList::FindPageRecordByLocalName(const std::string& strLocalName) const
{
    for (const auto& record : m_records)
        if (record->strLocalName == strLocalName)
            return record.get();
    return nullptr;
}

TopicPageInfo* CPageRecordList::FindPageRecordByTab(int nTabIndex) const
{
    for (const auto& record : m_records)
        if (record->nTabIndex == nTabIndex)
            return record.get();
    return nullptr;
}

TopicPageInfo* CPageRecordList::FindPageRecordInUrl(const std::string& strAddress) const
{
    // The record's path is looked for inside the address, so an address with scheme and host in
    // front matches too.
    for (const auto& record : m_records)
        if (strAddress.find(record->strUrl) != std::string::npos)
            return record.get();
    return nullptr;
}

void CPageRecordList::Drop(std::list<std::unique_ptr<TopicPageInfo>>::iterator it, std::vector<BookmarkInfo>* out)
{
    // Must come before the erase, which frees the record and would leave the global pointing at
    // it.
    if (g_pCurrentPage == it->get())
        g_pCurrentPage = nullptr;
    if (out) {
        if (auto info = MakeBookmarkInfo(**it))
            out->push_back(std::move(*info));
    }
    m_records.erase(it);
}

std::unique_ptr<BookmarkInfo> CPageRecordList::RemovePageRecord(int nTabIndex)
{
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [&](const auto& record) { return record->nTabIndex == nTabIndex; });
    if (it == m_records.end())
        return nullptr;
    // Built while the record still exists; Drop then gets null so that it does not make the
    // bookmark a second time.
    auto info = MakeBookmarkInfo(**it);
    Drop(it, nullptr);
    return info;
}

void CPageRecordList::ShiftTabIndexes(int nTabIndex)
{
    // After tab 2 of 0 to 4 closes, 3 and 4 become 2 and 3. A record still at 2 would then share
    // its index with the one moved down.
    for (auto& record : m_records)
        if (record->nTabIndex > nTabIndex)
            --record->nTabIndex;
}

void CPageRecordList::SwapTabIndexes(int a, int b)
{
    for (auto& record : m_records) {
        if (record->nTabIndex == a)
            record->nTabIndex = b;
        else if (record->nTabIndex == b)
            record->nTabIndex = a;
    }
}

void CPageRecordList::RemoveAllPageRecords(std::vector<BookmarkInfo>& lstBookmarks)
{
    while (!m_records.empty())
        Drop(m_records.begin(), &lstBookmarks);
}

void CPageRecordList::KeepOnlyTab(int nTabIndex, std::vector<BookmarkInfo>& lstBookmarks)
{
    bool kept = false;
    for (auto it = m_records.begin(); it != m_records.end();) {
        // Fetched first because Drop erases the current element; the other iterators of a
        // std::list stay valid.
        auto next = std::next(it);
        // Only the first match is kept, so a second record with the same index is dropped with its
        // bookmark; with no match the list ends up empty.
        if (!kept && (*it)->nTabIndex == nTabIndex) {
            (*it)->nTabIndex = 0;
            kept = true;
        } else {
            Drop(it, &lstBookmarks);
        }
        it = next;
    }
}

bool CPageRecordList::Contains(const TopicPageInfo* record) const
{
    return std::any_of(m_records.begin(), m_records.end(), [&](const auto& r) { return r.get() == record; });
}

namespace {

// No choice made on the page yet: the settings decide everything.
bool SettingsDecide(const TopicPageInfo& record)
{
    return record.nViewFlag == 0 && record.nTextFlag == 0 && record.nImageFlag == 0 && record.nSignFlag == 0 &&
           record.strUserName.empty();
}

} // namespace

ToolSettingDefaults ToolSettingDefaults::Of(const SettingsStore& settings)
{
    return {settings.GetViewType(), settings.GetShowTopicText(), settings.GetShowTopicImage(), settings.GetShowTopicSign()};
}

bool IsPictureBrowsing(const TopicPageInfo& record, const ToolSettingDefaults& defaults)
{
    // Mirrors the two paths on which CheckToolSettingCode returns 1, so the two must change
    // together.
    return record.nViewFlag == 2 || (SettingsDecide(record) && !defaults.bViewType);
}

int CheckToolSettingCode(TopicPageInfo* record, const ToolSettingDefaults& defaults)
{
    if (!record)
        return 0;
    auto sum = [](int text, int image, int sign) {
        // Each choice gives its own number: 2+3=5, 2+4=6, 3+4=7, 2+3+4=9. No combination adds up
        // to 8, which leaves it free to mean none.
        int code = (text ? 2 : 0) + (image ? 3 : 0) + (sign ? 4 : 0);
        return code == 0 ? 8 : code;
    };
    if (SettingsDecide(*record)) {
        if (!defaults.bViewType)
            return 1;
        return sum(defaults.bTopicText, defaults.bTopicImage, defaults.bTopicSign);
    }
    if (record->nViewFlag == 2) {
        record->strUserName.clear();
        return 1;
    }
    // Once the page has a choice of its own, a flag of 0 follows its setting only while bViewType
    // is on. With text flag 1, the other flags 0 and only the image setting on, the code is 5 with
    // bViewType and 2 without.
    auto chosen = [&](int flag, bool setting) { return flag == 1 || (flag == 0 && defaults.bViewType && setting); };
    return sum(chosen(record->nTextFlag, defaults.bTopicText), chosen(record->nImageFlag, defaults.bTopicImage),
               chosen(record->nSignFlag, defaults.bTopicSign));
}

} // namespace palaver
