#pragma once
// Options of the template expander, taken from its arguments.

#include <string>
#include <vector>

namespace palaver {

struct LaunchletOptions
{
    // The installation folder written into the templates; its "template" folder is rewritten.
    std::string strInsDir;
    // The placeholder text replaced by strInsDir.
    std::string strRelaDir;
    // Where the installation folder's files are now, when that differs from strInsDir (a staged
    // install under DESTDIR). Empty: the files are in strInsDir.
    std::string strStageDir;

    // The folder whose "template" subfolder is walked.
    const std::string& WalkRoot() const { return strStageDir.empty() ? strInsDir : strStageDir; }
};

// Reads the options from the arguments (without the program name). Each option takes its value
// from the following argument ("--InsDir /opt/x") or after "=" ("--InsDir=/opt/x"); the value is
// kept whole, "--" and quotes included, and trimmed of surrounding blanks. An option directly
// followed by another option, or by nothing, gets an empty value. Unknown arguments are ignored;
// a later option overrides an earlier one.
LaunchletOptions ParseLaunchletArgs(const std::vector<std::string>& args);

} // namespace palaver
