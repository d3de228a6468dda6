// launchlet: writes the installation folder into the installed page templates.
//   launchlet --InsDir <install data folder> --RelaDir <placeholder> [--StageDir <where it is now>]
// Problems are reported on standard error; the exit code is always 0, as installers expect.

#include "CommandLine.h"
#include "TemplateExpander.h"

#include "Charset.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace palaver;
    const LaunchletOptions options = ParseLaunchletArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!IsValidUtf8(options.strInsDir) || !IsValidUtf8(options.strRelaDir)) {
        std::fprintf(stderr, "launchlet: --InsDir and --RelaDir must be UTF-8 text; nothing changed\n");
        return 0;
    }
    for (const auto& report : ExpandTemplates(options)) {
        if (report.outcome == TemplateOutcome::Rewritten)
            continue;
        std::fprintf(stderr, "launchlet: %s (%s): %s\n", report.strPath.c_str(), EncodingName(report.encoding),
                     OutcomeText(report.outcome));
    }
    return 0;
}
