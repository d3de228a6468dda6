#pragma once
// A data file of the user's that could not be opened or read whole at start-up: which file, why,
// and what the program did about it (the file is kept, under its own name or moved aside, and never
// written over). The program names every such file in one box.

#include <filesystem>
#include <string>
#include <vector>

namespace palaver {

struct DamagedFileNotice
{
    std::filesystem::path file;
    std::string reason; // why it cannot be used
    std::string action; // what the program does about it
    bool bKeptInPlace = false; // it could not be moved aside: it stays, unused and unwritten
    bool bUnreadable = false;  // it could not be read at all (no permission, an I/O error): nothing
                               // says it is damaged, so it stays as it is, unused and unwritten
};

// Moves the damaged file aside (KeepDamagedFile, with its companions) and says so: "kept as <name>,
// <fallback>"; when it cannot be moved it stays, and the notice says why and <unused> (what the
// program does without writing over it; bKeptInPlace set).
DamagedFileNotice KeepDamagedFileWithNotice(const std::filesystem::path& file, std::string reason,
                                            const std::string& fallback, const std::string& unused,
                                            const std::vector<std::string>& companions = {});

// The text of the box naming the files.
std::string DamagedFilesText(const std::vector<DamagedFileNotice>& notices);
// The text of the box naming files that are sound as far as is known but cannot be opened or
// written in this run (a full disk, an I/O error, no access); they are left as they are.
std::string UnavailableFilesText(const std::vector<DamagedFileNotice>& notices);

// A file that is there but cannot be read (reason: why): kept as it is, unused and never written
// over in this run; action says what the program uses in its place.
DamagedFileNotice UnreadableFileNotice(const std::filesystem::path& file, const std::string& reason,
                                       const std::string& action);
// The box text for one notice: among the unavailable files when it was unreadable, else among the
// damaged ones.
std::string FileNoticeText(const DamagedFileNotice& notice);

// A folder of the home that files cannot be made in: nothing when they can, else the reason.
std::string FolderWriteProblem(const std::filesystem::path& folder);

} // namespace palaver
