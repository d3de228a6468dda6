/*
 * Parses raw HTTP header blocks into a status line and name-value pairs, and writes a reduced
 * block back out for storing. ParseHeaderBlock cuts the text at CRLF, gives a leading candidate to
 * ParseStatusLine and header lines to HandleHeaderLine, which files them through SetHeader, where
 * repeats are merged or kept apart. ContentTypeOf and StorableHeaderBlock build on that parse and
 * yield an empty string unless a blank line closes the block.
 */
#include "HttpHeaders.h"

#include <cstring>

namespace palaver::netsnare {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Each CR or LF becomes an underscore, so "a\r\nb" turns into "a__b" and a value cannot start a
// header line of its own when the block is written out.
std::string WithoutLineBreaks(std::string_view value)
{
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = '_';
    }
    return out;
}

// Status-line candidate check of the block parser: a blank, then straight after it a decimal number
// followed by white space (the end of the line counts: its CR follows).
bool LooksLikeStatusLine(std::string_view line)
{
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    size_t i = blank + 1;
    const size_t digitsStart = i;
    while (i < line.size() && IsDigit(line[i]))
        ++i;
    if (i == digitsStart)
        return false;
    return i == line.size() || IsWhite(line[i]);
}

} // namespace

class HeaderAccess
{
public:
    static std::vector<std::pair<std::string, std::string>>& Pairs(HTTPHeaders& h) { return h.m_pairs; }
};

namespace {

void HandleHeaderLine(HTTPHeaders& headers, std::string_view line)
{
    auto& pairs = HeaderAccess::Pairs(headers);
    // A line starting with a blank or tab continues the last pair: "X-A: one" followed by "\t two"
    // gives "one two". With no pair yet there is nothing to extend, and the line is dropped.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        if (pairs.empty())
            return;
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::string more = WithoutLineBreaks(line.substr(i));
        std::string& value = pairs.back().second;
        if (!value.empty() && !more.empty())
            value += ' ';
        value += more;
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    SetHeader(headers, name, value, EqualsNoCase(name, "host") ? SetHeaderMode::KeepFirst : SetHeaderMode::Append);
}

} // namespace

// Stores the version as ten times its number, 10 or 11; a bare "HTTP" counts as 1.0. Other text,
// "HTTP/2" included, fails and leaves the version as it was.
bool HTTPHeaders::ParseProtocolVersion(const char* text, size_t length)
{
    if (!text)
        return false;
    const std::string_view t(text, length);
    if (length == 8 && EqualsNoCase(t, "HTTP/1.0")) {
        m_version = 10;
        return true;
    }
    if (length == 8 && EqualsNoCase(t, "HTTP/1.1")) {
        m_version = 11;
        return true;
    }
    if (length == 4 && EqualsNoCase(t, "HTTP")) {
        m_version = 10;
        return true;
    }
    return false;
}

// True only when the closing blank line is found; data and count then describe what follows it, so
// "A: 1\r\n\r\nxyz" takes count from 11 to 3. If the text runs out after a line was accepted, the
// result is false but the input is marked as consumed; on other failures data and count stay put.
// With null headers the block is only checked.
bool ParseHeaderBlock(HTTPHeaders* headers, const char*& data, size_t& count)
{
    if (!data || count == 0)
        return false;
    const char* const end = data + count;
    const char* p = data;
    bool accepted = false;
    // Whether a status-line candidate is taken depends on its parse, so the check-only form parses
    // it too, into a throw-away object: both forms then give the same verdict on every block.
    HTTPHeaders probe;
    for (;;) {
        if (end - p < 2)
            break;
        const char* lineEnd = nullptr;
        for (const char* q = p; q + 1 < end; ++q) {
            if (q[0] == '\r' && q[1] == '\n') {
                lineEnd = q;
                break;
            }
        }
        if (!lineEnd)
            break;
        const std::string_view line(p, static_cast<size_t>(lineEnd - p));
        if (!accepted && line.find('\n') != std::string_view::npos)
            return false;
        if (line.empty()) {
            data = lineEnd + 2;
            count = static_cast<size_t>(end - data);
            return true;
        }
        // Once a line has been accepted, later ones count as header lines even without a colon.
        // Until then, a candidate such as "ICY 200 OK" that ParseStatusLine refuses is skipped and
        // the search goes on, while a line that is no candidate ends the parse.
        if (accepted || line.find(':') != std::string_view::npos) {
            accepted = true;
            if (headers)
                HandleHeaderLine(*headers, line);
        } else {
            if (!LooksLikeStatusLine(line))
                return false;
            if (ParseStatusLine(headers ? *headers : probe, line.data(), line.size()))
                accepted = true;
        }
        p = lineEnd + 2;
    }
    if (accepted) {
        data = end;
        count = 0;
    }
    return false;
}

bool ParseHeaderBlock(HTTPHeaders* headers, std::string_view block)
{
    const char* data = block.data();
    size_t count = block.size();
    return ParseHeaderBlock(headers, data, count);
}

const std::string* GetHeader(const HTTPHeaders& headers, std::string_view name)
{
    for (const auto& [n, v] : headers.Pairs()) {
        if (EqualsNoCase(n, name))
            return &v;
    }
    return nullptr;
}

// Returns the value as it now stands. Appending "b" under "accept" to an existing "Accept: a"
// leaves one pair, named "accept" with the value "a,b": the newer spelling of the name wins.
std::string SetHeader(HTTPHeaders& headers, std::string_view name, std::string_view value, SetHeaderMode mode)
{
    auto& pairs = HeaderAccess::Pairs(headers);
    std::string clean = WithoutLineBreaks(value);
    // Cookie dates and challenge parameters can contain commas themselves, so joined values could
    // not be split reliably; when appended, each gets a pair of its own.
    const bool neverJoined = EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "WWW-Authenticate");
    if (!(neverJoined && mode == SetHeaderMode::Append)) {
        for (auto& pair : pairs) {
            if (!EqualsNoCase(pair.first, name))
                continue;
            if (mode == SetHeaderMode::KeepFirst)
                return pair.second;
            pair.first = std::string(name);
            pair.second += ',';
            pair.second += clean;
            return pair.second;
        }
    }
    pairs.emplace_back(std::string(name), clean);
    return pairs.back().second;
}

// A non-null line is stored before the checks and stays even when they fail; version, code and
// reason change only on success. In "HTTP/1.1 404 Not Found" the blank is at index 8, the digits
// run from 9 to 11 and the reason starts at 13.
bool ParseStatusLine(HTTPHeaders& headers, const char* line, size_t length)
{
    if (!line)
        return false;
    const std::string_view text(line, length);
    headers.m_statusLine = std::string(text);
    if (length == 1)
        return false;
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return false;
    HTTPHeaders probe;
    if (!probe.ParseProtocolVersion(line, blank))
        return false;
    size_t i = blank;
    while (i < text.size() && IsWhite(text[i]))
        ++i;
    const size_t digitsStart = i;
    int code = 0;
    // At most four digits are read, so the sum cannot overflow: "1000" then fails the range check,
    // and "12345" fails because a digit follows.
    while (i < text.size() && IsDigit(text[i]) && i - digitsStart < 4) {
        code = code * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digitsStart || (i < text.size() && !IsWhite(text[i])))
        return false;
    if (code < 100 || code > 599)
        return false;
    while (i < text.size() && IsWhite(text[i]))
        ++i;
    headers.m_version = probe.Version();
    headers.m_statusCode = code;
    headers.m_reasonPhrase = std::string(text.substr(i));
    return true;
}

std::string ContentTypeOf(std::string_view block)
{
    HTTPHeaders headers;
    if (!ParseHeaderBlock(&headers, block))
        return {};
    const std::string* type = GetHeader(headers, "Content-Type");
    return type ? *type : std::string();
}

// A status line with an accepted code is kept as received; with code 0, as for a block of bare
// header lines, "HTTP/1.1 200 OK" stands in. Repeated fields that were merged come out in their
// joined form.
std::string StorableHeaderBlock(std::string_view block)
{
    HTTPHeaders headers;
    if (!ParseHeaderBlock(&headers, block))
        return {};
    static constexpr std::string_view kDropped[] = {
        "Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization", "TE",
        "Trailer", "Transfer-Encoding", "Upgrade", "Content-Encoding", "Content-Length", "Content-Range",
        "Set-Cookie", "Set-Cookie2", "WWW-Authenticate", "Alt-Svc", "Strict-Transport-Security"};
    std::string out;
    if (headers.StatusCode() != 0)
        out = headers.StatusLine();
    else
        out = "HTTP/1.1 200 OK";
    out += "\r\n";
    for (const auto& [name, value] : headers.Pairs()) {
        bool drop = false;
        for (std::string_view d : kDropped)
            drop = drop || EqualsNoCase(name, d);
        if (drop)
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    // The blank line lets ParseHeaderBlock accept the block when it is parsed again.
    out += "\r\n";
    return out;
}

} // namespace palaver::netsnare
