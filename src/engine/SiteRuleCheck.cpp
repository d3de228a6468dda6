/*
 * Test-compiles the regular expressions of a site's configuration and words each failure for the
 * user. SiteExpressionProblems() sends each non-empty pattern through ExpressionProblem() and the
 * reason on to SiteExpressionProblemText(), keeping the order of the expressions.
 */
#include "SiteRuleCheck.h"

#include "Regex.h"

namespace palaver {

std::optional<std::string> ExpressionProblem(std::string_view pattern)
{
    std::string error;
    // The compiled result is dropped at once and only success counts, so JIT work would be wasted.
    if (Regex::Compile(pattern, RegexOptions{.caseless = true, .dotAll = true, .jit = false}, &error))
        return std::nullopt;
    return error.empty() ? std::string("cannot be compiled") : error;
}

std::vector<std::string> SiteExpressionProblems(int bbsId, std::string_view site,
                                                std::initializer_list<SiteExpression> expressions)
{
    std::vector<std::string> problems;
    for (const SiteExpression& expression : expressions) {
        if (expression.pattern.empty())
            continue;
        if (auto reason = ExpressionProblem(expression.pattern))
            problems.push_back(SiteExpressionProblemText(bbsId, site, expression.column, *reason));
    }
    return problems;
}

std::string SiteExpressionProblemText(int bbsId, std::string_view site, std::string_view column,
                                      std::string_view reason)
{
    std::string text = "站点 " + std::to_string(bbsId);
    // Without a site name a space replaces the brackets: 7 and "" begin "站点 7 的表达式".
    text += site.empty() ? std::string(" ") : "（" + std::string(site) + "）";
    return text + "的表达式 " + std::string(column) + " 无法使用：" + std::string(reason);
}

} // namespace palaver
