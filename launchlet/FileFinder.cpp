/*
 * Lists a folder by reading its entries one at a time, sorting them into folders and regular
 * files. In a recursive walk each subfolder is listed by a finder of its own, whose results are
 * merged into this one's. The entry limit is checked before each read and each merged entry, and
 * the combined list is built last, once both parts are final.
 */
#include "FileFinder.h"

#include "AsciiText.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace palaver {

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

} // namespace

bool CFileFinder::MatchName(const std::string& name, const std::string& pattern) const
{
    const std::string upperName = ToUpper(name);
    std::string upperPattern = ToUpper(pattern);
    // "*.htm" is cut to ".HTM", which is then searched for anywhere in the name: "page.html" and
    // "a.htm.bak" both match.
    const size_t dot = upperPattern.find('.');
    if (dot != std::string::npos)
        upperPattern.erase(0, dot);
    return upperName.find(upperPattern) != std::string::npos;
}

void CFileFinder::FindFiles(const std::string& folder, const std::string& pattern)
{
    vecFiles.clear();
    vecDirs.clear();
    vecAll.clear();

    std::string root = folder;
    if (root.empty() || root.back() != '/')
        root += '/';
    vecDirs.push_back(root);

    // Left as it is, "*.*" would be cut to ".*" by MatchName and match only names holding that
    // text literally.
    const std::string filePattern = (pattern == "*" || pattern == "*.*") ? std::string() : pattern;

    DirHandle dir(::opendir(root.c_str()));
    if (dir) {
        const int dirFd = ::dirfd(dir.get());
        while (BelowLimit()) {
            const dirent* entry = ::readdir(dir.get());
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.')
                continue;
            struct stat st {};
            // The link itself is examined, so it is neither a folder nor a regular file below and
            // drops out; a link to a parent folder therefore cannot make the recursion endless.
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const std::string subFolder = root + name + "/";
                vecDirs.push_back(subFolder);
                if (!bRecursive)
                    continue;
                CFileFinder sub;
                sub.bRecursive = true;
                sub.FindFiles(subFolder, filePattern);
                // The sub-listing starts with subFolder itself, which is already listed.
                for (size_t i = 1; i < sub.vecDirs.size() && BelowLimit(); ++i)
                    vecDirs.push_back(sub.vecDirs[i]);
                // Folders were merged first, so near the limit they take the remaining room before
                // files do.
                for (size_t i = 0; i < sub.vecFiles.size() && BelowLimit(); ++i)
                    vecFiles.push_back(sub.vecFiles[i]);
                continue;
            }
            if (!S_ISREG(st.st_mode))
                continue;
            if (!filePattern.empty() && !MatchName(name, filePattern))
                continue;
            vecFiles.push_back(root + name);
        }
    }

    vecAll = vecDirs;
    vecAll.insert(vecAll.end(), vecFiles.begin(), vecFiles.end());
}

} // namespace palaver
