/*
 * Turns the bytes of a fetched board list page into topic rows and works out where the next list
 * page lies. DecodeListPage gives UTF-8 text; CutTopicRows runs the site's pattern over it, sends
 * captured groups to TopicInfo fields through ClassDigit and FieldOf, and repairs links, markup
 * and dates on the way. TopicDateCompleter keeps its state between rows and takes over the
 * caller's previous-date text between pages, so rows have to be cut in page order.
 * BuildNextPagePath reads the same decoded text, but its result goes back to GBK for the request.
 */
#include "TopicListRules.h"

#include "CharacterReferences.h"
#include "Charset.h"
#include "PageCharset.h"
#include "Regex.h"
#include "Settings.h"
#include "TextUtil.h"
#include "TopicList.h"
#include "W3Client.h"

#include <algorithm>
#include <cstdio>

namespace palaver {

namespace {

constexpr RegexOptions kSiteRuleOptions{.caseless = true, .dotAll = true};

std::string Two(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

// The decimal number at text[begin, begin + 2), 0 when out of range or not digits.
int NumberAt(std::string_view text, size_t begin)
{
    if (begin >= text.size())
        return 0;
    return DecimalValue(std::string(text.substr(begin, 2)));
}

void InsertZero(std::string& text, size_t at)
{
    if (at <= text.size())
        text.insert(at, 1, '0');
}

// Pads a one-digit day behind the last "-" at i: "5-3 12:07" -> "5-03 12:07".
void PadDay(std::string& text, size_t i)
{
    if (i + 2 >= text.size() || text[i + 2] == ' ')
        InsertZero(text, i + 1);
}

// The texts date completion works on are made of digits, "-", ":" and blanks only: its padding and
// cuts count characters, so a text of other characters (a word such as "今天", a replacement
// character) is never completed and so never split inside a character.
bool IsDateText(std::string_view text)
{
    return text.find_first_not_of("0123456789-: ") == std::string_view::npos;
}

std::string* FieldOf(TopicInfo& topic, int digit)
{
    switch (digit) {
    case 0: return &topic.Title;
    case 1: return &topic.Url;
    case 2: return &topic.Author;
    case 3: return &topic.ReplyCount;
    case 4: return &topic.ReadCount;
    case 5: return &topic.Datetime;
    case 6: return &topic.LocalName;
    case 7: return &topic.LocalTime;
    case 8: return &topic.Host;
    case 9: return &topic.BookMark;
    default: return nullptr;
    }
}

} // namespace

SiteRole SiteRoleTable::RoleOf(std::string_view forum_url) const
{
    if (forum_url.empty())
        return SiteRole::None;
    if (forum_url == strVipForumUrl)
        return SiteRole::VipForum;
    if (forum_url == strFolderRelativeUrl)
        return SiteRole::FolderRelative;
    if (forum_url == strBbsFolderUrl)
        return SiteRole::BbsFolder;
    if (forum_url == strLeadingSlashUrl)
        return SiteRole::LeadingSlash;
    return SiteRole::None;
}

std::string FixTopicUrl(SiteRole role, std::string_view boardUrl, std::string_view captured)
{
    switch (role) {
    case SiteRole::VipForum: return "/Topic/" + std::string(captured);
    case SiteRole::FolderRelative: {
        const size_t slash = boardUrl.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : boardUrl.substr(0, slash + 1);
        return std::string(folder) + std::string(captured);
    }
    case SiteRole::BbsFolder: return "/bbs/" + std::string(captured);
    case SiteRole::LeadingSlash: return "/" + std::string(captured);
    case SiteRole::None: break;
    }
    return std::string(captured);
}

std::string FixPagePath(SiteRole role, std::string_view path)
{
    // A whole address needs no folder of the site.
    if (IsWholeAddress(path))
        return std::string(path);
    switch (role) {
    case SiteRole::VipForum: return "/Topic/" + std::string(path);
    case SiteRole::BbsFolder: return "/bbs/" + std::string(path);
    case SiteRole::LeadingSlash: return "/" + std::string(path);
    case SiteRole::FolderRelative:
    case SiteRole::None: break;
    }
    return std::string(path);
}

bool RoleFixesPagePaths(SiteRole role)
{
    return FixPagePath(role, "x") != "x";
}

StartupDate StartupDate::FromSettings(const SettingsStore& settings)
{
    return StartupDate{settings.GetCurrentYearText(), settings.GetPreviousYearText(),
                       settings.GetCurrentMonthText(), settings.GetTodayText()};
}

StartupDate StartupDate::FromIsoDate(std::string_view date)
{
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return {};
    const std::string text(date);
    const int year = DecimalValue(text.substr(0, 4));
    char previous[16];
    std::snprintf(previous, sizeof previous, "%04d", year - 1);
    return StartupDate{text.substr(0, 4), previous, text.substr(5, 2), text};
}

// Takes up where the previous-date text stopped. Both arguments are kept by reference and must
// outlive the completer.
TopicDateCompleter::TopicDateCompleter(const StartupDate& today, std::string& strPrevious)
    : m_today(today), m_strPrevious(strPrevious)
{
    const std::string& p = m_strPrevious;
    // A previous date of another form carries nothing over: this page starts afresh.
    if (p.empty() || !IsDateText(p))
        return;
    const size_t t = p.find(' ');
    if (t == std::string::npos) {
        m_strDateKey = p;
        m_strYear = p.substr(0, 4);
        return;
    }
    // In "2010-03-15 12:07:59" the blank is at 10, so hour, minute and second are read at 11, 14
    // and 17; the minute key is "2010-03-15 12:07" and the date key "2010-03-15". Complete
    // compares the next rows with these keys.
    m_nHour = NumberAt(p, t + 1);
    m_nMinute = NumberAt(p, t + 4);
    m_nSecond = NumberAt(p, t + 7);
    m_strMinuteKey = p.substr(0, t + 6);
    m_strDateKey = p.substr(0, t);
    m_strYear = p.substr(0, 4);
}

std::string TopicDateCompleter::Complete(std::string d)
{
    if (!IsDateText(d))
        return d;
    // Date part, by the position of the last "-".
    const size_t i = d.rfind('-');
    // A last "-" at 1 or 2 means month and day without a year. The day is padded before the month,
    // here and below, since a zero put in ahead of i would shift it.
    if (i == 1 || i == 2) {
        PadDay(d, i);
        if (i == 1)
            InsertZero(d, 0);
        // Both months have two digits by now, so text order is month order. With a start in March
        // 2010, "12-30" is later than "03" and belongs to 2009. The year then stays 2009 for the
        // rows that follow, even for "02-10".
        if (d.substr(0, 2) > m_today.strCurrentMonth) {
            if (m_strYear.empty() || m_strYear == m_today.strCurrentYear)
                m_strYear = m_today.strPreviousYear;
        } else if (m_strYear.empty()) {
            m_strYear = m_today.strCurrentYear;
        }
        d = m_strYear + "-" + d;
    } else if (i == 4 || i == 5) {
        // Two-digit year: "10-3-5" becomes "10-3-05", then "10-03-05", then "2010-03-05".
        PadDay(d, i);
        if (i == 4)
            InsertZero(d, 3);
        d = "20" + d;
    } else if (i == 6 || i == 7) {
        PadDay(d, i);
        if (i == 6)
            InsertZero(d, 5);
    } else {
        // No usable "-", as in a bare "12:07", means today: "2010-03-15 12:07".
        d = m_today.strToday + " " + d;
    }

    // Time part, by the first ":" at or after index 10.
    const size_t c = d.size() > 10 ? d.find(':', 10) : std::string::npos;
    // The date now fills the first ten characters and a blank the next, so a colon at 12 follows a
    // one-digit hour and one at 13 a two-digit hour.
    if (c == 12 || c == 13) {
        if (c + 2 >= d.size() || d[c + 2] == ':') {
            InsertZero(d, c + 1);
        } else if (d[c + 2] == ' ') {
            InsertZero(d, c + 1);
            d.erase(c + 3);
        }
        // Padding the hour moves the colons and makes c stale, so the last colon is looked up
        // anew; at 13 it is the only one and the text has no seconds.
        if (c == 12)
            InsertZero(d, 11);
        const size_t last = d.rfind(':');
        if (last == 13) {
            // Rows of the same minute get falling seconds so that they differ: the first "12:07"
            // becomes "12:07:59", the next "12:07:58". Below 0 the count starts again at 59.
            if (d == m_strMinuteKey) {
                m_nSecond = m_nSecond - 1 < 0 ? 59 : m_nSecond - 1;
                d += ":" + Two(m_nSecond);
            } else {
                m_strMinuteKey = d;
                d += ":59";
                m_nSecond = 59;
                m_strPrevious = d;
            }
        } else if (last + 2 >= d.size()) {
            InsertZero(d, last + 1);
        } else if (d[last + 2] == ' ') {
            InsertZero(d, last + 1);
            d.erase(last + 3);
        }
        return d;
    }

    // From here the text has a date but no time. Such rows count down from 23:59:59, which gives
    // them falling times too.
    if (m_strPrevious.empty()) {
        m_strDateKey = d;
        d += " 23:59:59";
        m_nHour = 23;
        m_nMinute = 59;
        m_nSecond = 59;
        m_strPrevious = d;
        return d;
    }
    // Another date restarts at its last second. The key is also empty after a previous text that
    // carried nothing over, which leads here as well.
    if (d != m_strDateKey) {
        m_nHour = 23;
        m_nMinute = 59;
        m_nSecond = 59;
        m_strDateKey = d;
    } else {
        // A unit that reaches 0 goes back to its top value and borrows from the next one: 23:59:01
        // is followed by 23:58:59. A second counted down here is therefore never 0.
        if (--m_nSecond <= 0) {
            m_nSecond = 59;
            if (--m_nMinute <= 0) {
                m_nMinute = 59;
                if (--m_nHour <= 0)
                    m_nHour = 23;
            }
        }
    }
    d += " " + Two(m_nHour) + ":" + Two(m_nMinute) + ":" + Two(m_nSecond);
    m_strPrevious = d;
    return d;
}

bool ListPageIsUtf8(std::string_view bytes, std::string_view contentType)
{
    return PageIsUtf8(bytes, contentType);
}

std::string DecodeListPage(std::string_view bytes, std::string_view contentType)
{
    if (!ListPageIsUtf8(bytes, contentType))
        return GbkToUtf8(bytes);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3); // the byte order mark is no text
    return SanitizeUtf8(bytes);
}

void StripHtmlTags(std::string& text)
{
    // The tags ("<[^>]*>") are taken out in place; a "<" with no ">" behind it stays text.
    size_t kept = 0;
    size_t pos = 0;
    for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', pos)) {
        const size_t close = text.find('>', open + 1);
        if (close == std::string::npos)
            break;
        // Moving the kept text forward (kept <= pos) never overwrites what is still to be read.
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(open),
                  text.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += open - pos;
        pos = close + 1;
    }
    text.erase(kept, pos - kept);
    // The references are read only once the tags are gone, so an escaped "&lt;b&gt;" stays text;
    // the same walk makes each no-break space a plain blank.
    text = DecodeCharacterReferences(text, true);
}

int RegexReplaceAll(std::string_view pattern, std::string_view replacement, std::string& text)
{
    if (pattern.empty())
        return 0;
    const auto regex = Regex::Compile(pattern, kSiteRuleOptions);
    if (!regex)
        return 0;
    std::vector<RegexMatch> matches;
    regex->FindAll(text, matches);
    if (matches.empty())
        return 0;
    auto replaced = regex->Replace(text, replacement);
    if (!replaced)
        return 0;
    text = std::move(*replaced);
    return static_cast<int>(matches.size());
}

int ClassDigit(int nClass, int k)
{
    if (nClass < 0 || k < 1 || k > 6)
        return 0;
    // The map is read as six decimal digits from the left. In 102534 group 1 goes to 1 (Url),
    // group 2 to 0 (Title) and group 3 to 2 (Author). A map below 100000 has leading zeros: 12345
    // sends group 1 to 0.
    static constexpr int kPowers[] = {100000, 10000, 1000, 100, 10, 1};
    return (nClass / kPowers[k - 1]) % 10;
}

CutResult CutTopicRows(const TopicRowRule& rule, std::string_view page, TopicDateCompleter& dates,
                       std::vector<TopicInfo>& out, std::string* error)
{
    if (rule.filter.empty()) {
        if (error)
            *error = "the site has no topic-row pattern";
        return CutResult::BadPattern;
    }
    std::string compileError;
    const auto regex = Regex::Compile(rule.filter, kSiteRuleOptions, &compileError);
    if (!regex) {
        if (error)
            *error = compileError;
        return CutResult::BadPattern;
    }
    std::vector<RegexMatch> matches;
    // A false return here sets only the error text. Whatever matches were collected are still cut,
    // so Rows can come back together with an error.
    if (!regex->FindAll(page, matches) && error)
        *error = "the topic-row pattern hit a match limit";
    if (matches.empty())
        return CutResult::NoMatch;

    // A field whose group the pattern lacks, or whose group took no part in the match (an optional
    // "(...)?" left out), holds the missing value: "999999" for the counts, an empty text otherwise.
    const auto missing = [](int digit) { return std::string(digit == 3 || digit == 4 ? "999999" : ""); };
    const size_t groups = std::min<size_t>(regex->CaptureCount(), 6);
    for (const RegexMatch& match : matches) {
        TopicInfo topic;
        // Groups are stored in order, so when two map digits name one field the later group wins,
        // even with its missing value. This also holds for digits behind the pattern's last group,
        // which the loop below fills.
        for (size_t k = 1; k <= groups; ++k) {
            const int digit = ClassDigit(rule.nClass, static_cast<int>(k));
            std::string* field = FieldOf(topic, digit);
            if (!match.Matched(k)) {
                *field = missing(digit);
                continue;
            }
            std::string value = match.Str(k);
            if (digit == 1)
                value = FixTopicUrl(rule.role, rule.strBoardUrl, value);
            else if (digit == 0 || digit == 2)
                StripHtmlTags(value);
            else if (digit == 5)
                value = dates.Complete(std::move(value));
            *field = std::move(value);
        }
        for (size_t k = groups + 1; k <= 6; ++k) {
            const int digit = ClassDigit(rule.nClass, static_cast<int>(k));
            *FieldOf(topic, digit) = missing(digit);
        }
        out.push_back(std::move(topic));
    }
    return CutResult::Rows;
}

// True with path unchanged is the outcome for an unknown page_type, a pattern that does not
// compile or a page without a match, so true alone does not prove that there is a next page.
bool BuildNextPagePath(const PagingRule& rule, std::string_view pageText, int nextPage, std::string& path)
{
    const std::string number = std::to_string(nextPage);
    if (rule.page_type == 0) {
        std::string url = rule.strBoardUrl;
        // Without a query the number goes in front of the extension: "/list-5.html" with page_inf
        // "-" and page 2 gives "/list-5-2.html". With one it goes to the end: "/list.asp?id=5" and
        // "&page=" give "/list.asp?id=5&page=2".
        if (url.find('?') == std::string::npos) {
            const size_t dot = url.rfind('.');
            if (dot == std::string::npos)
                return false;
            url.insert(dot, rule.page_inf + number);
        } else {
            url += rule.page_inf + number;
        }
        path = Utf8ToGbk(url);
        return true;
    }
    if (rule.page_type != 1)
        return true;

    const auto regex = Regex::Compile(rule.page_inf, kSiteRuleOptions);
    if (!regex)
        return true;
    RegexMatch match;
    if (regex->Search(pageText, &match) != RegexResult::Match)
        return true;
    // The href's character references are read as a browser reads them ("&amp;page=2").
    const std::string link = Utf8ToGbk(DecodeCharacterReferences(match.Group(1)));
    // Such a link replaces the old page query: "/f/abc?pn=50" with "?pn=100" gives
    // "/f/abc?pn=100". A path without "?pn=" gets the link appended.
    if (link.find("?pn=") != std::string::npos) {
        const size_t at = path.find("?pn=");
        if (at == std::string::npos)
            path += link;
        else
            path = path.substr(0, at) + link;
        return true;
    }
    // The captured number is replaced, so the pattern may catch the link of another page:
    // "list.asp?id=5&page=7" becomes "list.asp?id=5&page=3" for page 3. Text behind the number is
    // dropped; 6 is the length of "&page=".
    const size_t page = link.find("&page=");
    const std::string next = page == std::string::npos ? link : link.substr(0, page + 6) + number;
    path = rule.strSiteUrl.empty() ? next : ResolvePageLink(rule.strSiteUrl, path, next);
    return true;
}

std::string ResolvePageLink(const std::string& siteUrl, const std::string& pagePath, const std::string& link)
{
    // A link starting with "//" names a server without its scheme, so it is resolved below rather
    // than taken for a path from the root.
    if (IsWholeAddress(link) || (StartsWith(link, "/") && !StartsWith(link, "//")))
        return link;
    const std::string server = ServerAddress(siteUrl);
    if (server.empty())
        return link;
    std::string base = IsWholeAddress(pagePath) ? pagePath : server + (StartsWith(pagePath, "/") ? "" : "/") + pagePath;
    base.erase(std::min(base.find('#'), base.size()));
    // A reference of a fragment alone is the page itself (taken apart here: it is not sent).
    std::string resolved = link.substr(0, link.find('#'));
    if (resolved.empty())
        resolved = base;
    else
        ResolveUrl(resolved, base);
    if (resolved.empty())
        return link;
    resolved.erase(std::min(resolved.find('#'), resolved.size()));
    if (ServerAddress(resolved) != server)
        return resolved;
    UrlParts parts;
    return SplitUrlParts(resolved, parts) ? parts.strPath : resolved;
}

} // namespace palaver
