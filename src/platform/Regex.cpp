/*
 * Wraps PCRE2 so that a compiled pattern can be searched repeatedly. Compile builds the code and a
 * match context carrying the limits; the searches and Replace use both without changing them.
 * Search and FindAll go through SearchWith, which allocates its match data per call and turns
 * PCRE2's return codes into RegexResult.
 */
#include "Regex.h"

// Must precede the include: it makes the unsuffixed pcre2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace palaver {

namespace {

struct CodeDeleter
{
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataDeleter
{
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextDeleter
{
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackDeleter
{
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Long pages and nested groups need more than JIT's default 32 KiB of stack. A JIT stack must not be
// shared by threads matching at once, so each thread has its own, handed over at match time.
pcre2_jit_stack* ThreadJitStack(void*)
{
    // Starts at 32 KiB, may grow to 4 MiB and is freed when the thread ends. If creation fails the
    // null result makes PCRE2 use its built-in stack.
    thread_local std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
        pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr));
    return stack.get();
}

} // namespace

struct Regex::Impl
{
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
    std::string pattern;
    // Kept for FindAll, which must know whether to step by characters or by bytes.
    bool utf = true;
};

Regex::Regex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The special members are defined here because unique_ptr needs the complete Impl. A moved-from
// Regex holds no Impl and must not be searched until it is assigned again.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::Compile(std::string_view pattern, const RegexOptions& options, std::string* error)
{
    uint32_t flags = 0;
    if (options.caseless)
        flags |= PCRE2_CASELESS;
    if (options.dotAll)
        flags |= PCRE2_DOTALL;
    if (options.multiline)
        flags |= PCRE2_MULTILINE;
    // UCP makes \w, \d and \b go by Unicode properties; UTF alone would leave them at ASCII.
    if (options.utf)
        flags |= PCRE2_UTF | PCRE2_UCP;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                     &errorCode, &errorOffset, nullptr);
    if (!code) {
        if (error) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(errorCode, buf, sizeof buf);
            *error = std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(errorOffset);
        }
        return std::nullopt;
    }
    auto impl = std::make_unique<Impl>();
    // Ownership passes at once, so the early return below frees the compiled code.
    impl->code.reset(code);
    impl->pattern = std::string(pattern);
    impl->utf = options.utf;
    if (options.jit)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter when JIT is missing
    impl->context.reset(pcre2_match_context_create(nullptr));
    if (!impl->context) {
        if (error)
            *error = "out of memory";
        return std::nullopt;
    }
    // The limits live in the context, so they hold for matching and for substitution. JIT code
    // ignores the depth limit; the match limit applies in both modes.
    pcre2_set_match_limit(impl->context.get(), options.matchLimit);
    pcre2_set_depth_limit(impl->context.get(), options.depthLimit);
    if (options.jit)
        pcre2_jit_stack_assign(impl->context.get(), ThreadJitStack, nullptr);
    return Regex(std::move(impl));
}

RegexResult Regex::Search(std::string_view subject, RegexMatch* match, size_t start) const
{
    return SearchWith(subject, match, start, 0);
}

RegexResult Regex::SearchWith(std::string_view subject, RegexMatch* match, size_t start, uint32_t matchOptions) const
{
    // A start equal to the size is allowed, since an empty match can lie at the very end.
    if (start > subject.size())
        return RegexResult::NoMatch;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(m_impl->code.get(), nullptr));
    if (!data)
        return RegexResult::Error;
    const int rc = pcre2_match(m_impl->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, matchOptions, data.get(), m_impl->context.get());
    if (rc == PCRE2_ERROR_NOMATCH)
        return RegexResult::NoMatch;
    // Bad UTF-8 and an exceeded limit both end here. A result of 0, meaning too few offset pairs,
    // cannot occur because the match data was sized from the pattern.
    if (rc < 0)
        return RegexResult::Error;
    if (match) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const uint32_t pairs = pcre2_get_ovector_count(data.get());
        // Only a view is stored: the subject's text must outlive the match.
        match->subject = subject;
        // Sized by the pattern, not by what matched. "(a)|(b)" on "b" gives three groups, with 0
        // and 2 matched and 1 left unmatched.
        match->groups.assign(CaptureCount() + 1, RegexMatch::Span{});
        for (uint32_t i = 0; i < pairs && i < match->groups.size(); ++i) {
            if (ovector[2 * i] == PCRE2_UNSET)
                continue;
            match->groups[i] = RegexMatch::Span{ovector[2 * i], ovector[2 * i + 1], true};
        }
    }
    return RegexResult::Match;
}

bool Regex::FindAll(std::string_view subject, std::vector<RegexMatch>& matches) const
{
    size_t start = 0;
    // The subject's UTF-8 is checked once, by the first search; the later searches of the same
    // subject skip the check (it would read the whole subject again for every match).
    uint32_t matchOptions = 0;
    // "a*" on "ba" gives an empty match at 0, "a" at 1 and an empty match at 2; the next start is
    // 3, past the end, and the loop stops. Results are appended to what matches already holds.
    while (start <= subject.size()) {
        RegexMatch m;
        const RegexResult rc = SearchWith(subject, &m, start, matchOptions);
        matchOptions = PCRE2_NO_UTF_CHECK;
        if (rc == RegexResult::NoMatch)
            return true;
        if (rc == RegexResult::Error)
            return false;
        size_t next = m.groups[0].end;
        if (m.groups[0].end == m.groups[0].begin) {
            // An empty match: step over one character so the search moves on.
            next = m.groups[0].end + 1;
            if (m_impl->utf) {
                // Skips UTF-8 continuation bytes (10xxxxxx): after an empty match before C3 A9,
                // next goes from 1 to 2. Later searches run unchecked, so start must lie on a
                // character boundary.
                while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                    ++next;
            }
        }
        matches.push_back(std::move(m));
        start = next;
    }
    return true;
}

std::optional<std::string> Regex::Replace(std::string_view subject, std::string_view replacement, bool all) const
{
    // Makes a too small buffer report the size it needs instead of just failing.
    uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    if (all)
        options |= PCRE2_SUBSTITUTE_GLOBAL;
    std::string out(subject.size() + 64, '\0');
    // The first try guesses the subject's size plus 64. If that is short, outLen holds the exact
    // need, terminating zero included, so a second try is enough.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE outLen = out.size();
        const int rc = pcre2_substitute(m_impl->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                        subject.size(), 0, options, nullptr, m_impl->context.get(),
                                        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc >= 0) {
            // On success outLen leaves out the terminating zero. With no match rc is 0 and the
            // result is the unchanged subject.
            out.resize(outLen);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY)
            return std::nullopt;
        out.assign(outLen, '\0');
    }
    return std::nullopt;
}

uint32_t Regex::CaptureCount() const
{
    uint32_t count = 0;
    pcre2_pattern_info(m_impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

const std::string& Regex::Pattern() const
{
    return m_impl->pattern;
}

std::string RegexEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        // The "-" matters inside a character class. A backslash before punctuation is a plain
        // literal in Perl syntax, so escaping "/" as well does not alter the meaning: "a.b/c"
        // becomes "a\.b\/c".
        if (std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace palaver
