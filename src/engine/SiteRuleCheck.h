#pragma once
// The regular expressions of a site's configuration rows, checked before they are used: one that
// cannot be compiled is told by the column it stands in, the site and PCRE2's reason, so whoever
// wrote the row knows what to mend (and a broken rule is never taken for a forum that is down).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

// One expression of a site's rows, by its column ("topic_conf.filter").
struct SiteExpression
{
    std::string_view column;
    std::string_view pattern;
};

// Why the expression cannot be used ("missing closing parenthesis at offset 12"), compiled as every
// site expression is (case ignored, "." matching line ends, UTF-8); nothing when it compiles.
std::optional<std::string> ExpressionProblem(std::string_view pattern);

// One line per expression that cannot be used: which column of which site, and why. Empty
// expressions are not looked at (the caller says which ones a site cannot do without).
std::vector<std::string> SiteExpressionProblems(int bbsId, std::string_view site,
                                                std::initializer_list<SiteExpression> expressions);

// The line told for a problem of a site's expression.
std::string SiteExpressionProblemText(int bbsId, std::string_view site, std::string_view column,
                                      std::string_view reason);

} // namespace palaver
