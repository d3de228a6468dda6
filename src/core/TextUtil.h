#pragma once
// Text helpers shared by the whole program: trimming and case (AsciiText.h, on the platform layer),
// token splitting, URL escaping, conversions between the program's UTF-8 text, the GBK code page and
// raw page bytes, integers to text, the page charset test, MD5 and the scoped lock.
//
// What older code calls "wide" text is UTF-8 here; "ANSI" text is GBK bytes.

#include "AsciiText.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace palaver {

const char* BoolToText(bool value);
// The non-empty tokens between delimiter characters, in order.
std::vector<std::string> SplitTokens(std::string_view text, std::string_view delimiters);

// Blanks of typed text: spaces, tabs, line breaks and the full-width space U+3000 of Chinese input.
// True when the text holds nothing else (an empty text included).
bool IsBlankText(std::string_view text);
// The text without the blanks at both ends.
std::string TrimBlanks(std::string_view text);
// The words between runs of blanks, in order.
std::vector<std::string> SplitBlankWords(std::string_view text);

class CTokenizer
{
public:
    explicit CTokenizer(std::string_view text, std::string_view delimiters = " ");
    // Moves to the next token; false when only delimiters remain.
    bool NextToken();
    bool NextToken(std::string_view delimiters);
    std::string GetToken() const { return m_token; }

private:
    std::string m_text;
    std::string m_token;
    std::string m_delimiters;
    size_t m_position = 0;
};

// Percent-encodes every byte except A-Z a-z 0-9 "-" "_" "." "~" (space becomes %20), with lower-case
// hexadecimal digits, so that no byte of a value can start another form field or query part.
std::string UrlEncode(std::string_view text);
// "+" becomes a space, "%XY" the byte XY; a "%" not followed by two hexadecimal digits gives "?" and
// consumes what follows it (at most two characters, never past the end).
std::string UrlDecode(std::string_view text);

// GBK <-> UTF-8. Characters GBK lacks become "?".
std::string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::string_view wide);
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// A text as a browser puts it into a form it submits in GBK: its GBK bytes, and for a character GBK
// lacks the character reference "&#N;" (decimal).
std::string WideToFormAnsi(std::string_view wide);
// A name or value of a form body a browser sent (its bytes percent-encoded already) for sending again
// in GBK: a character found as itself becomes its GBK bytes, or, when GBK lacks it, "&#N;" with
// "&", "#" and ";" percent-encoded, so that it stays inside its field.
std::string FormBodyToAnsi(std::string_view text);
// Checks UTF-8 text into out. A length of 0 empties out and succeeds whatever the text; otherwise the
// whole zero-terminated text is taken, and false (out unchanged) when it is not well-formed UTF-8.
bool Utf8ToWide(const char* text, size_t length, std::string& out);
bool WideToUtf8(const char* text, size_t length, std::string& out);
// Raw page bytes into text the pattern matcher takes and back: bytes below 0x80 stay, a byte b of
// 0x80 and above becomes the character U+FF00+b (as sign extension would make it), so no byte is lost.
std::string BytesToWide(std::string_view bytes);
std::string WideToBytes(std::string_view wide);

std::string IntToString(int32_t value);

// True when the page declares UTF-8 or declares no charset; false when it declares another charset.
// Both the http-equiv content-type form (with or without a blank after ";") and <meta charset=...>.
bool IsUtf8Page(std::string_view page);

// MD5 (RFC 1321) through OpenSSL.
class MD5Context
{
public:
    MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;
    ~MD5Context();
    evp_md_ctx_st* Handle() const { return m_ctx; }

private:
    evp_md_ctx_st* m_ctx;
};
void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* bytes, size_t length);
void MD5Final(unsigned char digest[16], MD5Context& context);
// 32 lower-case hexadecimal digits of the MD5 of bytes.
std::string Md5Hex(std::string_view bytes);
std::string HexLower(const unsigned char* bytes, size_t length);

// A process-wide lock and its guard.
class CSpinCriticalSection
{
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    std::mutex& Native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

class CScopedLock
{
public:
    explicit CScopedLock(CSpinCriticalSection& section) : m_section(section) { m_section.Enter(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
    ~CScopedLock() { m_section.Leave(); }

private:
    CSpinCriticalSection& m_section;
};

} // namespace palaver
