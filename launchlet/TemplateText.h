#pragma once
// Text of a template file: its encoding, read from its first bytes, and the conversions between
// its bytes and the program's UTF-8 text that write the file back in the encoding it had.

#include <optional>
#include <string>
#include <string_view>

namespace palaver {

enum class TextEncoding
{
    None = 0,     // the file could not be read
    Ansi = 1,     // the ANSI code page (GBK), no byte-order mark
    Utf16Le = 2,  // FF FE
    Utf16Be = 3,  // FE FF
    Utf8 = 4,     // EF BB BF
};

const char* EncodingName(TextEncoding encoding);

// The encoding of a file whose content starts with these bytes (never None).
TextEncoding DetectEncoding(std::string_view bytes);

// The file's bytes as UTF-8 text, or nothing when they do not decode strictly.
// - UTF-16: byte-order marks are dropped; a reversed mark switches the byte order for the rest of
//   the file. A trailing odd byte or an unpaired surrogate does not decode.
// - UTF-8: the mark stays at the start of the text (as U+FEFF).
// - ANSI: GBK; bytes that would not be written back byte for byte do not decode.
std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding encoding);

// The text as file bytes in the encoding (UTF-16 with its byte-order mark in front), or nothing
// when a character has no form in it.
std::optional<std::string> EncodeText(std::string_view text, TextEncoding encoding);

// Every line followed by CR LF: the text is split at each LF (a CR right before it belongs to the
// line break) and the lines are joined again, so a last line without a break gains one. An empty
// text stays empty.
std::string NormalizeLineBreaks(std::string_view text);

// Replaces each occurrence of placeholder by replacement, scanning on after the inserted text, so
// a replacement that contains the placeholder is not expanded again. An empty placeholder replaces
// nothing.
std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view replacement);

} // namespace palaver
