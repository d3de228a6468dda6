// The list-page parse: a fetched board list page decoded, cut into topic rows by each shipped site
// rule with its dates completed, and the next page's path built; and every line of the page
// completed as a date cell.
//
// Input: the previous page's last date (also read as a Content-Type header), a line feed, then the
// page bytes.
// Properties: every text made from the page is well-formed UTF-8 (as it is stored in data.db).

#include "FuzzSupport.h"

#include "Charset.h"
#include "Database.h"
#include "TopicList.h"
#include "TopicListRules.h"

namespace palaver {
namespace {

struct SiteRules
{
    TopicRowRule rows;
    PagingRule paging;
};

std::vector<SiteRules> LoadShippedRules()
{
    std::vector<SiteRules> rules;
    Database conf;
    fuzz::Require(conf.Open(fuzz::ShippedConfDatabase()), "the build tree's conf.db opens");
    for (Query q = conf.ExecQuery("SELECT filter, class, page_type, page_inf FROM topic_conf ORDER BY bbs_id");
         q.Ok() && !q.Eof(); q.NextRow()) {
        SiteRules rule;
        rule.rows.filter = q.GetStringField("filter");
        rule.rows.nClass = q.GetIntField("class");
        rule.rows.strBoardUrl = "/board/forum-7.html";
        rule.paging.page_type = q.GetIntField("page_type");
        rule.paging.page_inf = q.GetStringField("page_inf");
        rule.paging.strBoardUrl = rule.rows.strBoardUrl;
        rules.push_back(std::move(rule));
    }
    fuzz::Require(!rules.empty(), "the shipped conf.db holds site rules");
    return rules;
}

void RequireUtf8Row(const TopicInfo& row)
{
    for (const std::string* field : {&row.Title, &row.Url, &row.Author, &row.ReplyCount, &row.ReadCount, &row.Datetime,
                                     &row.LocalName, &row.LocalTime, &row.Host, &row.BookMark})
        fuzz::Require(IsValidUtf8(*field), "every field of a cut row is UTF-8");
}

} // namespace
} // namespace palaver

using namespace palaver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<SiteRules> rules = LoadShippedRules();
    static const StartupDate today = StartupDate::FromIsoDate("2010-03-15");

    const auto fields = fuzz::SplitFields(data, size, 2);
    // The previous date is a text the completer made from an earlier page: always UTF-8.
    const std::string previous = SanitizeUtf8(fields[0]);
    const std::string page = DecodeListPage(fields[1]);
    fuzz::Require(IsValidUtf8(page), "a decoded page is UTF-8");
    // The first line read as the answer's Content-Type header too: the page decoded by it.
    fuzz::Require(IsValidUtf8(DecodeListPage(fields[1], fields[0])), "a page decoded by its header is UTF-8");
    {
        std::string text = page;
        StripHtmlTags(text);
        fuzz::Require(IsValidUtf8(text), "a page's text without tags and references is UTF-8");
    }

    {
        std::string carried = previous;
        TopicDateCompleter dates(today, carried);
        std::string_view rest = page;
        for (int line = 0; line < 512 && !rest.empty(); ++line) {
            const size_t eol = rest.find('\n');
            const std::string completed = dates.Complete(std::string(rest.substr(0, eol)));
            fuzz::Require(IsValidUtf8(completed), "a completed date is UTF-8");
            fuzz::Require(IsValidUtf8(carried), "the carried date is UTF-8");
            rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        }
    }

    for (const SiteRules& rule : rules) {
        std::string carried = previous;
        TopicDateCompleter dates(today, carried);
        std::vector<TopicInfo> rows;
        CutTopicRows(rule.rows, page, dates, rows);
        for (const TopicInfo& row : rows)
            RequireUtf8Row(row);
        std::string path = rule.paging.strBoardUrl;
        BuildNextPagePath(rule.paging, page, 2, path);
    }
    return 0;
}
