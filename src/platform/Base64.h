#pragma once
// Base64 of byte strings: the standard alphabet with "=" padding.

#include <string>
#include <string_view>

namespace palaver {

std::string Base64Encode(std::string_view bytes);
// Decodes up to the first "=" or the first character outside the alphabet.
std::string Base64Decode(std::string_view text);

} // namespace palaver
