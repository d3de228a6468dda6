#pragma once
// HTML character references in text cut out of a page: "&amp;", "&eacute;", "&#39;", "&#x27;".

#include <string>
#include <string_view>

namespace palaver {

// The text a browser shows for UTF-8 text holding character references, read as the HTML parser
// reads text (attribute values follow other rules): the named references of HTML 4 and "&apos;"
// with their ";", and the legacy names browsers also take without it ("&amp", "&nbsp", "&copy"; the
// longest name wins, so "&copy2024" is "(c)2024" and "&notin;" one character); decimal and
// hexadecimal references (the ";" may be missing, as browsers allow). A numeric reference to no
// character (0, a surrogate, past U+10FFFF) gives U+FFFD; 128 to 159 name the characters of
// Windows-1252 there, as in browsers. Anything else that starts with "&" stays as it is written.
// With bNoBreakSpaceAsBlank, every no-break space of the result (referenced or written as itself)
// is a plain blank.
std::string DecodeCharacterReferences(std::string_view text, bool bNoBreakSpaceAsBlank = false);

} // namespace palaver
