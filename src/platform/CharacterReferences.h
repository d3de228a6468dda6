#pragma once
// HTML character references in text cut out of a page: "&amp;", "&eacute;", "&#39;", "&#x27;".

#include <string>
#include <string_view>

namespace palaver {

// The text a browser shows for UTF-8 text holding character references: the named references of
// HTML 4 and "&apos;" (with their ";"), and decimal and hexadecimal references (the ";" may be
// missing, as browsers allow). A numeric reference to no character (0, a surrogate, past U+10FFFF)
// gives U+FFFD; 128 to 159 name the characters of Windows-1252 there, as in browsers. Anything else
// that starts with "&" stays as it is written.
std::string DecodeCharacterReferences(std::string_view text);

} // namespace palaver
