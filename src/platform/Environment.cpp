/*
 * Copies the variable's text into a string the caller owns.
 */
#include "Environment.h"

#include <cstdlib>

namespace palaver {

std::string EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace palaver
