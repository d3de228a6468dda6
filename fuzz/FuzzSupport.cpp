/*
 * Gives fuzz targets a temporary folder, paths into the build tree, input splitting and two tests
 * for a path inside a folder. The text test judges spelling alone, while the disk test follows
 * symbolic links and needs both paths to exist. A broken property ends the process through abort.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace palaver::fuzz {

namespace fs = std::filesystem;

namespace {

class Scratch
{
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "palaver-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_path = pattern;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

void Require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property failed: %s\n", property);
    std::abort();
}

const fs::path& ScratchFolder()
{
    // Made on the first call and shared by later ones. Its destructor runs at a normal exit but
    // not after abort, so a failed property leaves the folder behind.
    static const Scratch scratch;
    return scratch.Path();
}

fs::path ShippedConfDatabase()
{
    return fs::path(PALAVER_STAGE_DIR) / "database" / "conf" / "conf.db";
}

fs::path ShippedTemplateFolder()
{
    return fs::path(PALAVER_STAGE_DIR) / "template";
}

// The views point into data and are valid only as long as it is. With fields 2, "a\nb\nc" gives
// "a" and "b\nc"; with fields 3, "a" gives "a" and two empty views.
std::vector<std::string_view> SplitFields(const uint8_t* data, size_t size, size_t fields)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> out;
    while (out.size() + 1 < fields) {
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos)
            break;
        out.push_back(rest.substr(0, eol));
        rest.remove_prefix(eol + 1);
    }
    out.push_back(rest);
    out.resize(fields);
    return out;
}

bool TextIsStrictlyInside(std::string_view path, std::string_view folder)
{
    if (folder.empty() || folder.back() != '/' || path.size() <= folder.size() || path.substr(0, folder.size()) != folder)
        return false;
    std::string_view rest = path.substr(folder.size());
    for (;;) {
        const size_t slash = rest.find('/');
        // Without a slash this takes the whole rest as the last level. For folder "/c/", "/c/a/b"
        // passes, while "/c/a/" fails on the empty level at its end.
        const std::string_view level = rest.substr(0, slash);
        if (level.empty() || level == "." || level == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

bool DiskIsStrictlyInside(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec)
        return false;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return false;
    // Compares whole path elements, so "/c/ab" is not inside "/c/a". The folder itself fails
    // because no element is left over.
    const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return rootEnd == root.end() && pathAt != real.end();
}

} // namespace palaver::fuzz
