#pragma once
// Reading the process environment.

#include <string>

namespace palaver {

// The value of the environment variable `name`, or an empty text when it is not set.
std::string EnvText(const char* name);

} // namespace palaver
