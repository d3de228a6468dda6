/*
 * Runs CFileFinder over small trees built on disk in a TempDir and checks the lists it fills:
 * vecFiles, vecDirs and vecAll. Options such as bRecursive and nLimit are set on the finder before
 * FindFiles, and the results are read from it afterwards. Results are sorted before comparison
 * because directory order is up to the file system; the start folder alone has a fixed place,
 * first in vecDirs.
 */
#include "FileFinder.h"

#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

void Touch(const std::string& path)
{
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next call.
    std::ofstream(path) << "x";
}

// Sorts a copy: the finder's own lists must keep their order for the vecAll check.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(FileFinder, ListsFilesAndFoldersButNotHiddenNamesOrLinks)
{
    TempDir dir;
    const std::string root = dir.Path();
    Touch(root + "/a.htm");
    Touch(root + "/b.txt");
    Touch(root + "/.hidden");
    fs::create_directory(root + "/sub");
    Touch(root + "/sub/inner.htm");
    fs::create_directory(root + "/.git");
    Touch(root + "/.git/config");
    fs::create_symlink(root + "/a.htm", root + "/link.htm");
    // Were this link followed, the recursive listing below would show inner.htm a second time.
    fs::create_directory_symlink(root + "/sub", root + "/linkdir");

    CFileFinder finder;
    finder.FindFiles(root, "");
    EXPECT_EQ(Sorted(finder.vecFiles), (std::vector<std::string>{root + "/a.htm", root + "/b.txt"}));
    ASSERT_FALSE(finder.vecDirs.empty());
    EXPECT_EQ(finder.vecDirs.front(), root + "/");
    EXPECT_EQ(Sorted(finder.vecDirs), (std::vector<std::string>{root + "/", root + "/sub/"}));
    // vecAll holds the folders first, then the files. The size is asserted first because
    // std::equal reads as many elements of vecAll as vecDirs has.
    ASSERT_EQ(finder.vecAll.size(), finder.vecDirs.size() + finder.vecFiles.size());
    EXPECT_TRUE(std::equal(finder.vecDirs.begin(), finder.vecDirs.end(), finder.vecAll.begin()));

    // Listing again clears the lists first; a trailing slash is not doubled.
    finder.bRecursive = true;
    finder.FindFiles(root + "/", "*.*");
    EXPECT_EQ(Sorted(finder.vecFiles),
              (std::vector<std::string>{root + "/a.htm", root + "/b.txt", root + "/sub/inner.htm"}));
    EXPECT_EQ(Sorted(finder.vecDirs), (std::vector<std::string>{root + "/", root + "/sub/"}));
}

TEST(FileFinder, PatternMatchesExtensionAnywhereIgnoringCase)
{
    struct Row
    {
        const char* name;
        const char* pattern;
        bool expected;
    };
    // The rows fit a search for the pattern without its star: ".htm" is found inside
    // "page.htm.bak", but not in "htm", which has no dot.
    const std::vector<Row> rows = {
        {"page.htm", "*.htm", true},
        {"PAGE.HTM", "*.htm", true},
        {"page.html", "*.htm", true},
        {"page.htm.bak", "*.HTM", true},
        {"page.txt", "*.htm", false},
        {"readme", "read", true},
        {"htm", "*.htm", false},
    };
    CFileFinder finder;
    for (const auto& row : rows)
        EXPECT_EQ(finder.MatchName(row.name, row.pattern), row.expected) << row.name << " vs " << row.pattern;

    TempDir dir;
    Touch(dir / "a.htm");
    Touch(dir / "b.HTML");
    Touch(dir / "c.css");
    finder.FindFiles(dir.Path(), "*.htm");
    EXPECT_EQ(Sorted(finder.vecFiles), (std::vector<std::string>{dir / "a.htm", dir / "b.HTML"}));
}

TEST(FileFinder, StopsAtTheEntryLimit)
{
    TempDir dir;
    for (int i = 0; i < 10; ++i)
        Touch(dir / ("f" + std::to_string(i)));
    fs::create_directory(dir / "sub");
    for (int i = 0; i < 10; ++i)
        Touch(dir / ("sub/g" + std::to_string(i)));
    CFileFinder finder;
    finder.nLimit = 6;
    finder.bRecursive = true;
    finder.FindFiles(dir.Path(), "");
    // The start folder counts towards the limit: 6 means that folder and five of the 21 entries
    // below it.
    EXPECT_EQ(finder.vecFiles.size() + finder.vecDirs.size(), 6u);
    EXPECT_EQ(finder.vecAll.size(), 6u);
}

TEST(FileFinder, MissingFolderGivesOnlyTheStartFolder)
{
    TempDir dir;
    CFileFinder finder;
    finder.FindFiles(dir / "absent", "");
    EXPECT_TRUE(finder.vecFiles.empty());
    EXPECT_EQ(finder.vecDirs, (std::vector<std::string>{dir / "absent/"}));
}
