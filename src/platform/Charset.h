#pragma once
// Text encodings at the program's edges. Internal text is UTF-8; the legacy "ANSI" code page of
// forum pages, form posts and settings files is GBK (decoded as GB18030, its superset, with the
// byte 0x80 read as the euro sign as GBK's readers do).

#include <optional>
#include <string>
#include <string_view>

namespace palaver {

// GBK bytes to UTF-8, as code page 936 and browsers read them: the single byte 0x80 is the euro
// sign. Bytes that do not decode become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// GBK bytes to UTF-8, or nothing when any byte sequence does not decode.
std::optional<std::string> GbkToUtf8Strict(std::string_view gbk);
// UTF-8 to GBK bytes. Characters GBK lacks (and invalid UTF-8 bytes) become "?".
std::string Utf8ToGbk(std::string_view utf8);
// UTF-8 to GBK bytes for an HTML page: a character GBK lacks becomes its decimal character reference
// ("&#128512;"), as a browser writes it when it submits a form in GBK, so the page shows it whole;
// an ill-formed byte becomes "&#65533;".
std::string Utf8ToGbkWithReferences(std::string_view utf8);
// UTF-8 to GBK, or nothing when a character has no GBK form or the input is not valid UTF-8.
std::optional<std::string> Utf8ToGbkStrict(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Replaces every ill-formed byte by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (one below U+110000 that is no surrogate).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 <-> UTF-8. The strict forms give nothing on an unpaired surrogate or ill-formed UTF-8.
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);

} // namespace palaver
