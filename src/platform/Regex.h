#pragma once
// Perl-syntax regular expressions over PCRE2 (8-bit code units).
//
// Patterns from outside (site rules) are bounded: compiled with JIT when available and matched with
// match and depth limits, so a pathological pattern fails a match instead of hanging a thread. In
// UTF mode the subject must be valid UTF-8 (it is checked); in byte mode any bytes match.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

struct RegexOptions
{
    bool caseless = false;
    bool dotAll = false;
    bool multiline = false;
    bool utf = true; // false: the pattern and subject are plain bytes
    bool jit = true;
    uint32_t matchLimit = 10'000'000;
    uint32_t depthLimit = 100'000;
};

struct RegexMatch
{
    struct Span
    {
        size_t begin = 0;
        size_t end = 0;
        bool matched = false;
    };
    std::string_view subject;
    std::vector<Span> groups; // group 0 is the whole match

    size_t GroupCount() const { return groups.empty() ? 0 : groups.size() - 1; }
    bool Matched(size_t i) const { return i < groups.size() && groups[i].matched; }
    std::string_view Group(size_t i) const
    {
        if (!Matched(i))
            return {};
        return subject.substr(groups[i].begin, groups[i].end - groups[i].begin);
    }
    std::string Str(size_t i) const { return std::string(Group(i)); }
};

enum class RegexResult { Match, NoMatch, Error };

class Regex
{
public:
    // Compiles the pattern; nothing (and the error text in *error) when it does not compile.
    static std::optional<Regex> Compile(std::string_view pattern, const RegexOptions& options = {},
                                        std::string* error = nullptr);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Searches from byte offset start. Error for a subject that is not valid UTF-8 in UTF mode, and
    // when a limit was hit.
    RegexResult Search(std::string_view subject, RegexMatch* match = nullptr, size_t start = 0) const;
    bool Contains(std::string_view subject) const { return Search(subject) == RegexResult::Match; }
    // Every non-overlapping match from the start; false when a match failed with an error (the matches
    // found before it are kept).
    bool FindAll(std::string_view subject, std::vector<RegexMatch>& matches) const;
    // Substitutes matches ("$1"-style references in the replacement); nothing on error.
    std::optional<std::string> Replace(std::string_view subject, std::string_view replacement,
                                       bool all = true) const;

    uint32_t CaptureCount() const;
    const std::string& Pattern() const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    RegexResult SearchWith(std::string_view subject, RegexMatch* match, size_t start, uint32_t matchOptions) const;
    std::unique_ptr<Impl> m_impl;
};

// Escapes every character of text that has a meaning in a pattern.
std::string RegexEscape(std::string_view text);

} // namespace palaver
