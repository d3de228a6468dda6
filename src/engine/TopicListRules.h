#pragma once
// The rules that turn one fetched board list page into topic rows, as pure functions:
// the page's character set, the per-site rows pattern with its six-digit field map, the completion
// of the forum's short dates, the address of the next list page and the per-site path fixes.
//
// Nothing here touches a database, a socket or a global: the board reader engine feeds these
// functions with the site's rule and the start-up date and stores what they give back.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

struct TopicInfo;
class SettingsStore;

// Sites whose captured links need a fix of their path, recognised by their whole forum address.
enum class SiteRole {
    None,
    VipForum,       // links lack the "/Topic/" folder
    FolderRelative, // links are relative to the board page's folder
    BbsFolder,      // links lack the "/bbs/" folder
    LeadingSlash,   // links lack the leading "/"
};

// The forum addresses of the site roles and the other per-site switches. Configuration of the
// deployment: empty values match no site.
struct SiteRoleTable
{
    std::string strVipForumUrl;
    std::string strFolderRelativeUrl;
    std::string strBbsFolderUrl;
    std::string strLeadingSlashUrl;
    // The one site that is given the cookie desktop=1 at start, and the address it is set for.
    std::string strDesktopCookieForumUrl;
    std::string strDesktopCookieUrl;
    // The topic host whose next-to-last page link also counts as a last page.
    std::string strNextToLastHost;

    SiteRole RoleOf(std::string_view forum_url) const;
    bool operator==(const SiteRoleTable&) const = default;
};

// Path of a topic link captured on a list page, after the site's fix.
std::string FixTopicUrl(SiteRole role, std::string_view boardUrl, std::string_view captured);
// Path of the next list page after the site's fix; a whole address is left as it is.
std::string FixPagePath(SiteRole role, std::string_view path);
// True for the roles whose fix puts a folder in front of a next page's path.
bool RoleFixesPagePaths(SiteRole role);

// The date the program started on, which completes dates that lack a year or a day.
struct StartupDate
{
    std::string strCurrentYear;  // "2010"
    std::string strPreviousYear; // "2009"
    std::string strCurrentMonth; // "03"
    std::string strToday;        // "2010-03-15"

    static StartupDate FromSettings(const SettingsStore& settings);
    // yyyy-mm-dd; nothing usable (all empty) when the text has another form.
    static StartupDate FromIsoDate(std::string_view date);
};

// Completes the date texts of one page, in page order. strPrevious is the fetch's previous-date
// text: it is read when the page starts and advanced as rows are completed, so the rows of the next
// page continue the falling times of this one. Only texts of digits, "-", ":" and blanks are
// completed; any other text is given back whole and leaves the previous-date text alone, and a
// previous-date text of other characters carries nothing over.
class TopicDateCompleter
{
public:
    TopicDateCompleter(const StartupDate& today, std::string& strPrevious);
    std::string Complete(std::string text);

private:
    const StartupDate& m_today;
    std::string& m_strPrevious;
    int m_nHour = 23;
    int m_nMinute = 59;
    int m_nSecond = 59;
    std::string m_strMinuteKey;
    std::string m_strDateKey;
    std::string m_strYear;
};

// The character set a page is read in, found as a browser finds it (PageCharset.h) from its bytes
// and the Content-Type header it came with: true for UTF-8, false for the ANSI code page (GBK).
bool ListPageIsUtf8(std::string_view bytes, std::string_view contentType = {});
// The page as UTF-8 text: decoded by its character set, ill-formed bytes replaced.
std::string DecodeListPage(std::string_view bytes, std::string_view contentType = {});

// The text a list field shows: tags ("<[^>]*>") removed, then character references read
// ("Q&amp;A" is "Q&A", "O&#x27;Neil" is "O'Neil"), a no-break space made a plain space.
void StripHtmlTags(std::string& text);
// Replaces every match of pattern (case ignored, "." matching line ends); the number replaced,
// 0 when the pattern is empty or does not compile.
int RegexReplaceAll(std::string_view pattern, std::string_view replacement, std::string& text);

// Digit k (1 to 6) of the six-digit field map: the field group k goes to.
int ClassDigit(int nClass, int k);

enum class CutResult { Rows, NoMatch, BadPattern };

// What the row cutter needs of the site and the board.
struct TopicRowRule
{
    std::string filter;  // the rows pattern
    int nClass = 0;      // the field map
    SiteRole role = SiteRole::None;
    std::string strBoardUrl;
};

// Cuts the rows out of the decoded page and completes their dates. Rows are appended to out.
// A pattern that is empty or does not compile is BadPattern; a pattern that finds nothing, NoMatch.
CutResult CutTopicRows(const TopicRowRule& rule, std::string_view page, TopicDateCompleter& dates,
                       std::vector<TopicInfo>& out, std::string* error = nullptr);

// What the next-page builder needs of the site and the board.
struct PagingRule
{
    int page_type = 0;
    std::string page_inf;
    std::string strBoardUrl; // UTF-8
    // The site's address, against whose server a captured next link that is neither a path from
    // the root nor a whole address is read, relative to the list page's own address ("?page=2",
    // "list2.html"); empty: such a link is taken as it is (sites whose role puts a folder of their
    // own in front of their page links).
    std::string strSiteUrl;
};

// Builds the request path (GBK bytes) of page nextPage from the current path and the current page's
// decoded text. False only when page_type 0 cannot place the number.
bool BuildNextPagePath(const PagingRule& rule, std::string_view pageText, int nextPage, std::string& path);

// The request path of a link found on the list page at pagePath (a path of the site, or a whole
// address) of the site at siteUrl, as a browser reads an href: a path from the root or a whole
// address stays as it is; any other reference is resolved against the page's own address, and its
// fragment is dropped. A path when the result stays on the site's server, else a whole address; the
// link unchanged when it cannot be resolved.
std::string ResolvePageLink(const std::string& siteUrl, const std::string& pagePath, const std::string& link);

} // namespace palaver
