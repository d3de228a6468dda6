#pragma once
// Lists the files and folders of a folder, optionally with its subfolders.

#include <cstddef>
#include <string>
#include <vector>

namespace palaver {

class CFileFinder
{
public:
    CFileFinder() = default;
    CFileFinder(const CFileFinder&) = delete;
    CFileFinder& operator=(const CFileFinder&) = delete;
    virtual ~CFileFinder() = default;

    // Lists folder into the lists below (cleared first). An empty pattern, "*" or "*.*" takes every
    // file; otherwise a file is taken when MatchName accepts it. Names beginning with "." are
    // skipped. Symbolic links are neither listed nor followed; only regular files count as files.
    // A folder that cannot be read gives just the start folder.
    void FindFiles(const std::string& folder, const std::string& pattern);

    // True when the name contains the pattern's extension part (from its first "." on, or the
    // whole pattern without one), ignoring ASCII letter case.
    virtual bool MatchName(const std::string& name, const std::string& pattern) const;

    // Maximum number of entries, files and folders together, the start folder included.
    size_t nLimit = 0x10000;
    bool bRecursive = false;
    // Full paths of the files found, in the order the system lists them.
    std::vector<std::string> vecFiles;
    // The start folder and every folder found, each ending with "/".
    std::vector<std::string> vecDirs;
    // After a walk: vecDirs followed by vecFiles.
    std::vector<std::string> vecAll;

private:
    size_t Count() const { return vecFiles.size() + vecDirs.size(); }
    bool BelowLimit() const { return Count() < nLimit; }
};

} // namespace palaver
