/*
 * Takes each template through one chain: read the bytes, detect the encoding, decode to UTF-8,
 * settle line breaks, put in the folder, encode again, write. Writing comes last and only after
 * every earlier step succeeded, so a file that fails on the way keeps its content. Each file gets
 * its own report, and one failure does not stop the others.
 */
#include "TemplateExpander.h"

#include "FileFinder.h"
#include "FileUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

const char* OutcomeText(TemplateOutcome outcome)
{
    switch (outcome) {
    case TemplateOutcome::Rewritten:
        return "rewritten";
    case TemplateOutcome::Unreadable:
        return "cannot be read; skipped";
    case TemplateOutcome::NotDecodable:
        return "is not valid text in its encoding; left unchanged";
    case TemplateOutcome::NotEncodable:
        return "the install folder cannot be written in its encoding; left unchanged";
    case TemplateOutcome::WriteFailed:
        return "cannot be written; left unchanged";
    }
    return "unknown";
}

TemplateFileReport ExpandTemplateFile(const std::string& strPath, const std::string& strInsDir,
                                      const std::string& strRelaDir)
{
    TemplateFileReport report;
    report.strPath = strPath;
    const auto bytes = ReadFileBytes(strPath, true);
    // The report's initial values, Unreadable with encoding None, already describe this failure.
    if (!bytes)
        return report;
    report.encoding = DetectEncoding(*bytes);

    const auto text = DecodeText(*bytes, report.encoding);
    if (!text) {
        report.outcome = TemplateOutcome::NotDecodable;
        return report;
    }
    // Line breaks are settled first, so the inserted folder text is not altered by that step.
    const std::string expanded = ReplacePlaceholder(NormalizeLineBreaks(*text), strRelaDir, strInsDir);
    const auto out = EncodeText(expanded, report.encoding);
    if (!out) {
        report.outcome = TemplateOutcome::NotEncodable;
        return report;
    }
    report.outcome = WriteFileAtomic(strPath, *out) ? TemplateOutcome::Rewritten : TemplateOutcome::WriteFailed;
    return report;
}

std::vector<TemplateFileReport> ExpandTemplates(const LaunchletOptions& options)
{
    std::vector<TemplateFileReport> reports;
    // An empty folder would otherwise replace every placeholder with nothing.
    if (options.strInsDir.empty())
        return reports;
    std::string folder = options.WalkRoot();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    CFileFinder finder;
    // The listing is complete before the first rewrite, so entries added to the folder meanwhile
    // do not join the loop. With a stage folder, files are found there but still receive
    // strInsDir.
    finder.FindFiles(folder + "template", std::string());
    for (const auto& path : finder.vecFiles)
        reports.push_back(ExpandTemplateFile(path, options.strInsDir, options.strRelaDir));
    return reports;
}

} // namespace palaver
