/*
 * Decides how a fetched page's bytes are to be read and, once the header is gone, puts the
 * header's answer into the bytes themselves. SniffPageEncoding tries its sources in turn and stops
 * at the first result other than None, so Other ends the search just as Utf8 does. The meta scan
 * runs over one shared position: Run finds a "<", a helper moves to the tag's ">", and Run steps
 * on from there. Labels from the header and from meta elements meet in EncodingOfLabel, with
 * UTF-16 names caught earlier on the meta path.
 */
#include "PageCharset.h"

#include "AsciiText.h"
#include "Charset.h"

#include <string>
#include <vector>

namespace palaver {

namespace {

// The labels of the encodings browsers know: those of UTF-8 and of GBK in full, of the others the
// common ones.
constexpr std::string_view kUtf8Labels[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                            "x-unicode20utf8"};
constexpr std::string_view kGbkLabels[] = {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80",
                                           "gbk", "iso-ir-58", "x-gbk", "gb18030"};
// Kept apart from kOtherLabels because the meaning depends on the source: Other in a header, Utf8
// in a meta element.
constexpr std::string_view kUtf16Labels[] = {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
                                             "unicodefffe", "utf-16", "utf-16le", "utf-16be"};
// Listed so that they yield Other, not None. A header with charset=big5 thereby settles the
// question, and the page's meta elements are not consulted.
constexpr std::string_view kOtherLabels[] = {
    "big5", "big5-hkscs", "cn-big5", "x-x-big5", "euc-jp", "shift_jis", "sjis", "iso-2022-jp", "euc-kr",
    "ks_c_5601-1987", "koi8-r", "koi8-u", "iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii",
    "windows-1252", "cp1252", "iso-8859-2", "iso-8859-5", "iso-8859-15", "windows-1250", "windows-1251",
    "windows-1256", "windows-874", "x-user-defined"};

// Compares exactly, so callers pass a lower-cased label and the tables hold lower-case entries.
template <size_t N>
bool IsOneOf(std::string_view label, const std::string_view (&labels)[N])
{
    for (const std::string_view known : labels)
        if (label == known)
            return true;
    return false;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds ASCII letters alone, whatever the locale; bytes from 0x80 up stay as they are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs at <= text.size(), or the subtraction wraps around. Only the text is folded, so lowerWord
// must already be lower case.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view lowerWord)
{
    if (text.size() - at < lowerWord.size())
        return false;
    for (size_t i = 0; i < lowerWord.size(); ++i)
        if (Lower(text[at + i]) != lowerWord[i])
            return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The encoding a meta declaration names (UTF-16 counts as UTF-8 there).
PageEncoding MetaEncodingOfLabel(std::string_view label)
{
    // UTF-16 is tested before the general lookup, which would answer Other: "UTF-16LE" becomes
    // Utf8 here.
    const std::string lower = ToLower(TrimBlanks(label));
    if (IsOneOf(lower, kUtf16Labels))
        return PageEncoding::Utf8; // a page read as bytes cannot be UTF-16
    return EncodingOfLabel(lower);
}

// The encoding in the value of a meta element's content attribute: the text behind the first
// "charset" that an "=" follows, in quotes or up to a blank or ";".
PageEncoding EncodingOfMetaContent(std::string_view value)
{
    const std::string lower = ToLower(value);
    const std::string_view text = lower;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find("charset", pos);
        if (at == std::string_view::npos)
            return PageEncoding::None;
        // Moving past the word first lets a failed try resume behind it. In "charset charset=gbk"
        // the first hit at 0 meets a "c" instead of "=", and the search goes on from 8 to find the
        // second.
        pos = at + 7;
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '=')
            continue;
        ++pos;
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            return PageEncoding::None;
        if (text[pos] == '"' || text[pos] == '\'') {
            // The closing quote must be the same character as the opening one; without it the
            // whole value declares nothing.
            const size_t close = text.find(text[pos], pos + 1);
            if (close == std::string_view::npos)
                return PageEncoding::None;
            return MetaEncodingOfLabel(text.substr(pos + 1, close - pos - 1));
        }
        size_t end = pos;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != ';')
            ++end;
        return MetaEncodingOfLabel(text.substr(pos, end - pos));
    }
}

struct Attribute
{
    std::string name;
    std::string value;
};

// Attribute means one was read, None that the position stands on the tag's ">", and OutOfBytes
// that the page ended inside the tag, which ends the whole scan without a result.
enum class Step { Attribute, None, OutOfBytes };

// The browser's prescan over the page's bytes: a position that only moves forward.
class Prescan
{
public:
    explicit Prescan(std::string_view bytes) : m_bytes(bytes) {}
    PageEncoding Run();

private:
    bool AtEnd() const { return m_pos >= m_bytes.size(); }
    // Call only when AtEnd() is false; there is no bounds check here.
    char At() const { return m_bytes[m_pos]; }
    // Reads one attribute of a tag; names and values lower-cased.
    Step GetAttribute(Attribute& attribute);
    // At a "<meta" followed by a blank or "/": the encoding it declares, None when it declares
    // none; false when the bytes ran out.
    bool ReadMeta(PageEncoding& encoding);
    // Skips the attributes of another tag; false when the bytes ran out.
    bool SkipAttributes();

    std::string_view m_bytes;
    // Shared by Run and its helpers. A helper that succeeds leaves it on the tag's ">", which
    // Run's loop then steps over.
    size_t m_pos = 0;
};

// Each call continues where the last one stopped. For ` charset="GBK">` the first call yields
// charset and gbk and stops behind the closing quote; the second sees ">" and returns None without
// moving.
Step Prescan::GetAttribute(Attribute& attribute)
{
    attribute = {};
    // A slash separates attributes like a blank, so "<meta/charset=gbk>" is read too.
    while (!AtEnd() && (IsBlank(At()) || At() == '/'))
        ++m_pos;
    if (AtEnd())
        return Step::OutOfBytes;
    if (At() == '>')
        return Step::None;
    // The name: up to "=" (once it has a letter), a blank, "/" or ">".
    for (;; ++m_pos) {
        if (AtEnd())
            return Step::OutOfBytes;
        const char c = At();
        // A leading "=" belongs to the name: "=a=b" gives the name "=a" and the value "b".
        if (c == '=' && !attribute.name.empty()) {
            ++m_pos;
            break;
        }
        if (IsBlank(c)) {
            while (!AtEnd() && IsBlank(At()))
                ++m_pos;
            if (AtEnd())
                return Step::OutOfBytes;
            // The position is already on the next attribute's first character, or on "/" or ">",
            // where the following call starts.
            if (At() != '=')
                return Step::Attribute; // a name without a value
            ++m_pos;
            break;
        }
        if (c == '/' || c == '>')
            return Step::Attribute;
        attribute.name += Lower(c);
    }
    // The value: quoted, or up to a blank or ">".
    while (!AtEnd() && IsBlank(At()))
        ++m_pos;
    if (AtEnd())
        return Step::OutOfBytes;
    if (At() == '"' || At() == '\'') {
        const char quote = At();
        // Inside quotes a ">" is part of the value and does not end the tag.
        for (++m_pos; !AtEnd(); ++m_pos) {
            if (At() == quote) {
                ++m_pos;
                return Step::Attribute;
            }
            attribute.value += Lower(At());
        }
        return Step::OutOfBytes;
    }
    if (At() == '>')
        return Step::Attribute;
    // A slash does not end an unquoted value: "charset=gbk/>" yields "gbk/", which names no
    // encoding.
    for (; !AtEnd(); ++m_pos) {
        if (IsBlank(At()) || At() == '>')
            return Step::Attribute;
        attribute.value += Lower(At());
    }
    return Step::OutOfBytes;
}

// Reads all attributes before deciding, because http-equiv may come after the content attribute
// that depends on it.
bool Prescan::ReadMeta(PageEncoding& encoding)
{
    m_pos += 5; // at the blank or "/" behind "<meta"
    std::vector<std::string> names;
    bool bGotPragma = false;
    // Needed: the encoding came from content and counts only with http-equiv="content-type".
    // NotNeeded: it came from a charset attribute, which stands alone.
    enum class Pragma { Unknown, Needed, NotNeeded } pragma = Pragma::Unknown;
    bool bCharsetSet = false;
    PageEncoding charset = PageEncoding::None;
    Attribute attribute;
    for (;;) {
        const Step step = GetAttribute(attribute);
        if (step == Step::OutOfBytes)
            return false;
        if (step == Step::None)
            break;
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || name == attribute.name;
        // The first of several attributes with the same name wins: "<meta charset=gbk
        // charset=utf-8>" declares GBK.
        if (seen)
            continue;
        names.push_back(attribute.name);
        if (attribute.name == "http-equiv") {
            bGotPragma = bGotPragma || attribute.value == "content-type";
        } else if (attribute.name == "content") {
            const PageEncoding found = EncodingOfMetaContent(attribute.value);
            // A charset attribute beats content in either order: coming first it sets bCharsetSet
            // and blocks this branch, coming later it overwrites what was stored here.
            if (found != PageEncoding::None && !bCharsetSet) {
                charset = found;
                bCharsetSet = true;
                pragma = Pragma::Needed;
            }
        } else if (attribute.name == "charset") {
            // Stored even when the label names no encoding. The element then declares None, and
            // Run looks on for another meta.
            charset = MetaEncodingOfLabel(attribute.value);
            bCharsetSet = true;
            pragma = Pragma::NotNeeded;
        }
    }
    const bool bDeclared = pragma == Pragma::NotNeeded || (pragma == Pragma::Needed && bGotPragma);
    encoding = bDeclared ? charset : PageEncoding::None;
    return true;
}

// Passes the tag name, then parses attributes instead of searching for ">", so that a "<meta
// charset=gbk>" quoted inside a title attribute is neither taken for a tag nor ends this one.
bool Prescan::SkipAttributes()
{
    while (!AtEnd() && !IsBlank(At()) && At() != '>')
        ++m_pos;
    Attribute attribute;
    for (;;) {
        const Step step = GetAttribute(attribute);
        if (step == Step::OutOfBytes)
            return false;
        if (step == Step::None)
            return true;
    }
}

PageEncoding Prescan::Run()
{
    for (; m_pos < m_bytes.size(); ++m_pos) {
        if (At() != '<')
            continue;
        if (m_bytes.compare(m_pos, 4, "<!--") == 0) {
            // To the ">" of the first "-->", whose dashes may be those of "<!--".
            const size_t close = m_bytes.find("-->", m_pos + 2);
            // Searching from the second character behind "<" makes "<!-->" a complete comment. One
            // that is never closed hides the rest of the page, so nothing is declared.
            if (close == std::string_view::npos)
                return PageEncoding::None;
            m_pos = close + 2;
            continue;
        }
        // The character behind the name keeps "<metadata" out; that goes to the ordinary tag
        // branch below.
        if (StartsWithNoCase(m_bytes, m_pos, "<meta") && m_pos + 5 < m_bytes.size() &&
            (IsBlank(m_bytes[m_pos + 5]) || m_bytes[m_pos + 5] == '/')) {
            PageEncoding encoding = PageEncoding::None;
            if (!ReadMeta(encoding))
                return PageEncoding::None;
            // Other ends the scan too; a meta that declares nothing lets it continue behind its
            // ">".
            if (encoding != PageEncoding::None)
                return encoding;
            continue;
        }
        const size_t next = m_pos + 1;
        // A "<" or "</" opens a tag only before a letter, so the "<" in "a < b" is passed over as
        // text.
        const bool bTag = next < m_bytes.size() &&
                          (IsLetter(m_bytes[next]) ||
                           (m_bytes[next] == '/' && next + 1 < m_bytes.size() && IsLetter(m_bytes[next + 1])));
        if (bTag) {
            if (!SkipAttributes())
                return PageEncoding::None;
            continue;
        }
        // Covers "<!doctype html>", "<?xml ...?>" and "</" before a non-letter. These end at the
        // first ">", with quotes ignored.
        if (next < m_bytes.size() && (m_bytes[next] == '!' || m_bytes[next] == '/' || m_bytes[next] == '?')) {
            const size_t close = m_bytes.find('>', next);
            if (close == std::string_view::npos)
                return PageEncoding::None;
            m_pos = close;
        }
    }
    return PageEncoding::None;
}

} // namespace

PageEncoding EncodingOfLabel(std::string_view label)
{
    const std::string lower = ToLower(TrimBlanks(label));
    if (IsOneOf(lower, kUtf8Labels))
        return PageEncoding::Utf8;
    if (IsOneOf(lower, kGbkLabels))
        return PageEncoding::Gbk;
    // Known but unreadable encodings give Other, which stops a caller's search; an unknown label
    // gives None and lets it go on.
    if (IsOneOf(lower, kUtf16Labels) || IsOneOf(lower, kOtherLabels))
        return PageEncoding::Other;
    return PageEncoding::None;
}

PageEncoding EncodingOfContentType(std::string_view contentType)
{
    // type/subtype, then parameters name=value or name="quoted value" split by ";".
    size_t semicolon = contentType.find(';');
    // Without a "/" in front of the first ";" the value is no media type and its parameters are
    // ignored.
    if (TrimBlanks(contentType.substr(0, semicolon)).find('/') == std::string_view::npos)
        return PageEncoding::None;
    while (semicolon != std::string_view::npos) {
        size_t pos = semicolon + 1;
        while (pos < contentType.size() && IsBlank(contentType[pos]))
            ++pos;
        const size_t eq = contentType.find_first_of("=;", pos);
        // A parameter without "=" is skipped: in "text/html; foo; charset=gbk" the search stops at
        // the second ";" and resumes there.
        if (eq == std::string_view::npos || contentType[eq] == ';') {
            semicolon = eq;
            continue;
        }
        const bool bCharset = ToLower(contentType.substr(pos, eq - pos)) == "charset";
        std::string value;
        size_t end = eq + 1;
        if (end < contentType.size() && contentType[end] == '"') {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value. The next ";" is sought from the closing quote on, which keeps a ";" inside
            // the quotes from splitting it.
            for (++end; end < contentType.size() && contentType[end] != '"'; ++end) {
                if (contentType[end] == '\\' && end + 1 < contentType.size())
                    ++end;
                value += contentType[end];
            }
            semicolon = contentType.find(';', end);
        } else {
            semicolon = contentType.find(';', end);
            value = TrimBlanks(contentType.substr(end, semicolon == std::string_view::npos ? std::string_view::npos
                                                                                           : semicolon - end));
        }
        // The first charset parameter is the one; a name that is no encoding leaves the page's own
        // declarations to say it.
        if (bCharset)
            return EncodingOfLabel(value);
    }
    return PageEncoding::None;
}

PageEncoding PrescanMetaEncoding(std::string_view bytes)
{
    return Prescan(bytes).Run();
}

PageEncoding SniffPageEncoding(std::string_view bytes, std::string_view contentType)
{
    if (bytes.starts_with(kByteOrderMark))
        return PageEncoding::Utf8;
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))
        return PageEncoding::Other; // UTF-16, which the program does not read
    // A byte order mark has already overruled the header by now.
    const PageEncoding fromHeader = EncodingOfContentType(contentType);
    if (fromHeader != PageEncoding::None)
        return fromHeader;
    return PrescanMetaEncoding(bytes);
}

bool PageIsUtf8(std::string_view bytes, std::string_view contentType)
{
    return SniffPageEncoding(bytes, contentType) == PageEncoding::Utf8;
}

std::string PageForFile(std::string_view bytes, std::string_view contentType)
{
    const PageEncoding declared = SniffPageEncoding(bytes, contentType);
    if (declared != PageEncoding::Utf8 && declared != PageEncoding::Gbk)
        return std::string(bytes);
    // What the bytes alone say; a page that says nothing is read as GBK, as the program reads
    // every page that says nothing.
    const PageEncoding own = SniffPageEncoding(bytes, {});
    // With a GBK header, a silent page stays as it is but one whose meta says utf-8 is converted.
    // With a UTF-8 header, a silent page is rewritten, since it would otherwise be read as GBK.
    if (own == declared || (own == PageEncoding::None && declared == PageEncoding::Gbk))
        return std::string(bytes);
    // The mark is needed because the text may still hold a contradicting meta, and the mark is
    // looked at first. Bytes that already began with it were returned above, so it is not doubled.
    return std::string(kByteOrderMark) + (declared == PageEncoding::Gbk ? GbkToUtf8(bytes) : SanitizeUtf8(bytes));
}

} // namespace palaver
