/*
 * Fills a LaunchletOptions in one pass over the arguments from left to right. A table ties each
 * option's text to the member it sets, so matching and storing need no code per option. The same
 * lookup is also used to peek at the following argument, which decides whether that is a value or
 * the next option.
 */
#include "CommandLine.h"

#include "AsciiText.h"

#include <array>
#include <string_view>

namespace palaver {

namespace {

struct OptionName
{
    std::string_view name;
    std::string LaunchletOptions::*member;
};

constexpr std::array<OptionName, 3> kOptions{{
    {"--InsDir", &LaunchletOptions::strInsDir},
    {"--RelaDir", &LaunchletOptions::strRelaDir},
    {"--StageDir", &LaunchletOptions::strStageDir},
}};

// The option an argument names, and where its inline value starts (npos: none).
const OptionName* FindOption(std::string_view arg, size_t& valueStart)
{
    for (const auto& option : kOptions) {
        if (arg == option.name) {
            valueStart = std::string_view::npos;
            return &option;
        }
        // Requiring "=" right after the name keeps "--InsDirs" from matching "--InsDir"; for
        // "--InsDir=/opt/x" valueStart becomes 9.
        if (arg.size() > option.name.size() && arg.starts_with(option.name) && arg[option.name.size()] == '=') {
            valueStart = option.name.size() + 1;
            return &option;
        }
    }
    return nullptr;
}

} // namespace

LaunchletOptions ParseLaunchletArgs(const std::vector<std::string>& args)
{
    LaunchletOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        size_t valueStart = 0;
        const OptionName* option = FindOption(args[i], valueStart);
        if (!option)
            continue;
        std::string value;
        if (valueStart != std::string_view::npos) {
            value = args[i].substr(valueStart);
        } else if (i + 1 < args.size()) {
            // Only whether the next argument names an option matters here. The ++i below consumes
            // a value, so the loop does not look at it again.
            size_t ignored = 0;
            if (!FindOption(args[i + 1], ignored))
                value = args[++i];
        }
        // Stored even when empty, so a later bare option clears an earlier value.
        options.*(option->member) = Trim(value);
    }
    return options;
}

} // namespace palaver
