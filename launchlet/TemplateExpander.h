#pragma once
// Rewrites the installation's template files: the placeholder becomes the installation folder,
// line breaks become CR LF, and each file keeps its text encoding.

#include "CommandLine.h"
#include "TemplateText.h"

#include <string>
#include <vector>

namespace palaver {

enum class TemplateOutcome
{
    Rewritten,     // written back (atomically, keeping its mode)
    Unreadable,    // could not be opened or read: skipped
    NotDecodable,  // its bytes are not valid text in its encoding: left untouched
    NotEncodable,  // the new text has characters its encoding lacks: left untouched
    WriteFailed,   // the new file could not be written: the old one is left as it was
};

struct TemplateFileReport
{
    std::string strPath;
    TextEncoding encoding = TextEncoding::None;
    TemplateOutcome outcome = TemplateOutcome::Unreadable;
};

const char* OutcomeText(TemplateOutcome outcome);

// Rewrites one file. A symbolic link or anything but a regular file counts as unreadable.
TemplateFileReport ExpandTemplateFile(const std::string& strPath, const std::string& strInsDir,
                                      const std::string& strRelaDir);

// Rewrites every file directly in WalkRoot() + "/template" (no subfolders, no names beginning with
// "."), in listing order. Nothing happens when strInsDir is empty.
std::vector<TemplateFileReport> ExpandTemplates(const LaunchletOptions& options);

} // namespace palaver
