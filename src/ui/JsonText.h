#pragma once
// JSON text written directly, for view models too large to be built as QJsonValue first (building
// and serialising QJsonValue trees costs tens of milliseconds for a few thousand nodes).

#include <string>
#include <string_view>

namespace palaver {

// Appends text (UTF-8) as a JSON string: the quotes around it, with '"', '\' and the control
// characters escaped, so whatever the text holds stays one string value.
void AppendJsonString(std::string& out, std::string_view text);

} // namespace palaver
