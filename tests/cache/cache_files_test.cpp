/*
 * Checks that whatever text a site supplies as a board name, address or path, the cache code turns
 * it into names of a single level and touches nothing outside the cache folder. The first tests
 * call the naming functions alone and need no folder. The others use a fixture that builds a cache
 * beside an outside folder, joined by a symbolic link, and registers its settings store so that
 * the free functions find that cache. Most of them run a table of inputs against the real file
 * system, then check both the result and that the outside folder is unchanged. Rows of a table
 * share one folder, so their order can matter.
 */
#include "CacheFiles.h"
#include "FixtureServer.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Looks only at the structure: a lead byte gives the length, and the rest must be continuation
// bytes. This is enough to notice a cut inside a character.
bool IsValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // For example 中 starts with 0xE4, and 0xE4 >> 4 is 14, so it takes 3 bytes. A continuation
        // byte standing where a lead byte belongs matches no case and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second condition catches a last character whose tail was cut off.
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

void WriteFile(const fs::path& path, size_t size)
{
    // The stream is a temporary, closed at the end of this statement, so the file has its full
    // size when the function returns. The parent folder must exist already.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(CacheNames, EveryNameIsOneSafeLevel)
{
    const std::string longName(300 / 3 * 3, 'a');
    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "中";
    // Each forbidden byte becomes one dash, so the seven between a and z give seven dashes. Only
    // the names "." and ".." lose their dots; "..." is an ordinary name. In the last two rows the
    // input is one byte too long and the cut falls among continuation bytes. Stepping back to the
    // nearest other byte drops that dot too, leaving "." from ".." and ".." from "...", so the
    // check for dot levels has to come after the cut.
    struct Row
    {
        std::string in, out;
    } rows[] = {
        {"a/b:c", "a-b-c"},
        {"..", "--"},
        {".", "-"},
        {"...", "..."},
        {"x\x01y", "x-y"},
        {"tab\there\r\n", "tab-here--"},
        {"a*?\"<>|\\z", "a-------z"},
        {"论坛 版块", "论坛 版块"},
        {"", ""},
        {"del\x7f", "del-"},
        {longName, longName.substr(0, kMaxCacheNameBytes)},
        // The cut to the longest name steps back over continuation bytes to a dot level.
        {".." + std::string(kMaxCacheNameBytes - 1, '\x80'), "-"},
        {"..." + std::string(kMaxCacheNameBytes - 2, '\x80'), "--"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MakeCacheName(row.in), row.out) << "input: " << row.in;
    const std::string cut = MakeCacheName(chinese);
    EXPECT_LE(cut.size(), kMaxCacheNameBytes);
    // A character here has 3 bytes, so stepping back to its start costs at most 2. A much shorter
    // result would mean that whole characters were lost.
    EXPECT_GE(cut.size(), kMaxCacheNameBytes - 3);
    EXPECT_TRUE(IsValidUtf8(cut)) << "cut inside a character";
}

TEST(CacheNames, OfflinePageNamesFromAddresses)
{
    // The name comes from the last part of the path or from the first query value, with .html
    // added where it is lacking. Slashes inside a query value do not separate levels: the "://" of
    // an inner address turns into three dashes. The dot in a.b belongs to a folder and is not
    // taken for an extension. The ids made of ".." end as one name without a slash.
    struct Row
    {
        const char* url;
        const char* name;
    } rows[] = {
        {"http://bbs.example/forum/thread-123-1-1.html", "thread-123-1-1.html"},
        {"http://bbs.example/viewthread.php?tid=4567", "4567.html"},
        {"http://bbs.example/topics/123", "123.html"},
        {"http://local/ViewTopic.aspx?URL=xyz&p=2", "URL=xyz.html"},
        {"http://local/ViewTopic.aspx?URL=xyz", "URL=xyz.html"},
        {"http://local/ViewTopic.aspx?URL=http://e/../x&p=1", "URL=http---e-..-x.html"},
        {"http://bbs.example/show.php?id=..", "-.html"},
        {"http://bbs.example/show.php?id=../../etc/passwd", "..-..html"},
        {"http://bbs.example/a.b/c", "c.html"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UrlToLocalPageName(row.url), row.name) << row.url;
}

TEST(CacheNames, AddressWithoutSlashGetsANewGuidName)
{
    // The letter case is fixed by position: 12 digits in upper case, 4 in lower, 16 in upper. The
    // ending is .htm, unlike the .html of the names above.
    const std::regex guid("[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}\\.htm");
    const std::string a = UrlToLocalPageName("about:blank");
    const std::string b = UrlToLocalPageName("about:blank");
    EXPECT_TRUE(std::regex_match(a, guid)) << a;
    EXPECT_TRUE(std::regex_match(b, guid)) << b;
    EXPECT_NE(a, b);
}

// A cache folder in a temporary folder, with a folder outside it that must never be touched.
class CacheFolder : public ::testing::Test
{
protected:
    // The link inside the cache leads to the outside folder, so every test can try to escape
    // through it. The settings are registered last, once the path is set.
    void SetUp() override
    {
        base = fs::path(tmp.Path());
        cache = base / "cache";
        outside = base / "outside";
        fs::create_directories(cache);
        fs::create_directories(outside);
        WriteFile(outside / "secret", 10);
        fs::create_symlink(outside, cache / "link");
        settings.SetCachePath(cache.string());
        SetCacheSettingsStore(&settings);
    }
    // The registered pointer refers to a member of this fixture, so it is cleared before the
    // fixture is destroyed.
    void TearDown() override { SetCacheSettingsStore(nullptr); }

    // Ends with a slash, unlike cache.string(); the tests append names to it directly.
    std::string Root() const { return settings.GetCachePath(); }
    // Compares the whole listing, so an added file is noticed as well as a deleted one, and the
    // size shows whether the secret was overwritten.
    bool OutsideIntact() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(outside))
            names.push_back(e.path().filename().string());
        return names == std::vector<std::string>{"secret"} && fs::file_size(outside / "secret") == 10;
    }

    // Must be declared before settings, whose initializer uses its path; being first, it is also
    // destroyed last.
    TempDir tmp;
    fs::path base, cache, outside;
    SettingsStore settings{fs::path(tmp.Path()) / "config", ""};
};

TEST_F(CacheFolder, TopicFoldersGatherUnderTheCleanedBoardName)
{
    struct Row
    {
        std::string board, folder;
    } rows[] = {{"a/b:c", "a-b-c/"}, {"..", "--/"}, {"../../outside", "..-..-outside/"}, {"", ""}, {"版块", "版块/"}};
    for (const auto& row : rows) {
        const std::string path = CreateTopicCacheFolder(row.board);
        // rfind with position 0 tests for a prefix. For an empty board name the prefix is the
        // cache folder alone, so the GUID folder lies directly in it.
        ASSERT_EQ(path.rfind(Root() + row.folder, 0), 0u) << row.board << " -> " << path;
        const std::string guid = path.substr(Root().size() + row.folder.size());
        EXPECT_EQ(guid.size(), 32u) << path;
        EXPECT_TRUE(fs::is_directory(path)) << path;
    }
    EXPECT_TRUE(OutsideIntact());
}

TEST_F(CacheFolder, TopicFolderCreatesAMissingCacheFolderButGuidFolderDoesNot)
{
    // remove_all deletes the link itself and does not follow it, so the outside folder survives.
    // The order of the calls below matters: the GUID folder fails while the cache is missing, and
    // succeeds once the topic folder has created it.
    fs::remove_all(cache);
    EXPECT_EQ(CreateCacheGuidFolder(), "");
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::is_directory(CreateTopicCacheFolder("board")));
    const std::string guidFolder = CreateCacheGuidFolder();
    ASSERT_FALSE(guidFolder.empty());
    EXPECT_EQ(fs::path(guidFolder).parent_path(), cache);
    EXPECT_TRUE(fs::is_directory(guidFolder));
}

TEST_F(CacheFolder, ParentFoldersOnlyInsideTheCache)
{
    // An empty path in the last two columns means there is nothing to check. A relative file is
    // created below the cache, yet the result keeps the relative text. Refused rows return an
    // empty string and must not leave a folder behind.
    struct Row
    {
        std::string file, result;
        fs::path mustExist, mustNotExist;
    } rows[] = {
        {Root() + "x/y/z.html", Root() + "x/y", cache / "x" / "y", {}},
        {"rel/page.html", "rel", cache / "rel", {}},
        {Root() + "../escape/z.html", "", {}, base / "escape"},
        {Root() + "x/../../escape2/z.html", "", {}, base / "escape2"},
        {(base / "elsewhere/z.html").string(), "", {}, base / "elsewhere"},
        {Root() + "link/sub/z.html", "", {}, outside / "sub"},
        {Root() + "z.html", "", {}, {}}, // the parent is the cache folder itself
        {"", "", {}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CreateParentFolder(row.file), row.result) << row.file;
        if (!row.mustExist.empty()) {
            EXPECT_TRUE(fs::is_directory(row.mustExist)) << row.file;
        }
        if (!row.mustNotExist.empty()) {
            EXPECT_FALSE(fs::exists(row.mustNotExist)) << row.file;
        }
    }
    EXPECT_TRUE(OutsideIntact());
}

TEST_F(CacheFolder, DeletionsNeverReachOutsideTheCache)
{
    fs::create_directories(cache / "tree" / "deep");
    WriteFile(cache / "tree" / "deep" / "page.html", 5);
    fs::create_symlink(outside, cache / "tree" / "deep" / "out-link");
    fs::create_symlink(outside / "secret", cache / "tree" / "file-link");
    WriteFile(cache / "page.html", 5);
    // The refused rows come before the one that deletes the tree. For link/secret the expected
    // result is true although the secret must survive, so true from DeleteOneFile does not prove
    // that a file was removed.
    struct Row
    {
        const char* what;
        std::string path;
        bool tree;
        bool result;
    } rows[] = {
        {"the cache folder itself", Root(), true, false},
        {"the cache folder without slash", cache.string(), true, false},
        {"parent by ..", Root() + "..", true, false},
        {"outside by ..", Root() + "../outside", true, false},
        {"outside by absolute path", outside.string(), true, false},
        {"a link to outside as a folder", Root() + "link", true, false},
        {"through a link", Root() + "link/secret", false, true},
        {"a file through a link, as a folder", Root() + "link/", true, false},
        {"a folder holding links", Root() + "tree", true, true},
        {"a plain file", Root() + "page.html", false, true},
    };
    for (const auto& row : rows) {
        const bool result = row.tree ? DeleteFolderTree(row.path) : DeleteOneFile(row.path);
        EXPECT_EQ(result, row.result) << row.what;
        EXPECT_TRUE(OutsideIntact()) << row.what;
        EXPECT_TRUE(fs::is_directory(cache)) << row.what;
    }
    EXPECT_FALSE(fs::exists(cache / "tree"));
    EXPECT_FALSE(fs::exists(cache / "page.html"));
    // The link to the outside is still there, since no row was allowed to remove it as a folder.
    EXPECT_TRUE(fs::is_symlink(cache / "link"));
}

TEST_F(CacheFolder, FilesAreReadAndWrittenOnlyInsideTheCacheAndNeverThroughALink)
{
    auto root = CacheRoot::Open(Root(), false);
    ASSERT_TRUE(root);
    fs::create_directories(cache / "pics");
    // The explicit length of 9 keeps the zero byte in the middle, at which a plain C string would
    // end. Reading all 9 bytes back shows that the content is treated as binary.
    std::ofstream(cache / "pics" / "a.png", std::ios::binary) << std::string("\x89PNG\0data", 9);
    fs::create_symlink(outside / "secret", cache / "pics" / "secret-link");
    ::mkfifo((cache / "pics" / "pipe").c_str(), 0600);
    struct ReadRow
    {
        const char* what;
        std::string path;
        bool found;
    } reads[] = {
        {"absolute path inside", Root() + "pics/a.png", true},
        {"relative path counts from the cache", "pics/a.png", true},
        {"canonical path", (fs::canonical(cache) / "pics" / "a.png").string(), true},
        {"missing file", Root() + "pics/none.png", false},
        {"a folder", Root() + "pics", false},
        {"a link to a file outside", Root() + "pics/secret-link", false},
        {"through a linked folder", Root() + "link/secret", false},
        {"outside by ..", Root() + "../outside/secret", false},
        {"outside by absolute path", (outside / "secret").string(), false},
        {"a pipe (would block a reader)", Root() + "pics/pipe", false},
        {"empty path", "", false},
    };
    for (const auto& row : reads) {
        const auto bytes = root->ReadFile(row.path);
        EXPECT_EQ(bytes.has_value(), row.found) << row.what;
        if (bytes && row.found) {
            EXPECT_EQ(*bytes, std::string("\x89PNG\0data", 9)) << row.what;
        }
        // The start of a file is read on the same conditions.
        const auto start = root->ReadFileStart(row.path, 4);
        EXPECT_EQ(start.has_value(), row.found) << row.what;
        if (start && row.found) {
            EXPECT_EQ(*start, "\x89PNG") << row.what;
        }
        // The last 4 of the 9 bytes, which lie just after the zero byte.
        const auto end = root->ReadFileEnd(row.path, 4);
        EXPECT_EQ(end.has_value(), row.found) << row.what;
        if (end && row.found) {
            EXPECT_EQ(*end, "data") << row.what;
        }
    }
    // With 9 bytes and a limit of 8 the result is empty, not the first 8 bytes.
    EXPECT_FALSE(root->ReadFile(Root() + "pics/a.png", 8)) << "longer than the limit";

    // Runs after the reads because it replaces a.png and the link they rely on. When secret-link
    // is written, the link gives way to a regular file and its target keeps its 10 bytes.
    struct WriteRow
    {
        const char* what;
        std::string path;
        bool written;
    } writes[] = {
        {"new folders are made", Root() + "new/deep/b.png", true},
        {"an existing file is replaced", Root() + "pics/a.png", true},
        {"a link is replaced, not followed", Root() + "pics/secret-link", true},
        {"through a linked folder", Root() + "link/c.png", false},
        {"outside by ..", Root() + "pics/../../outside/d.png", false},
        {"outside by absolute path", (outside / "e.png").string(), false},
        {"the cache folder itself", Root(), false},
    };
    for (const auto& row : writes) {
        // Whether the cache can hold a file there is known before it is written.
        EXPECT_EQ(root->CanHold(row.path), row.written) << row.what;
        EXPECT_EQ(root->WriteFileAtomic(row.path, "fresh"), row.written) << row.what;
        if (row.written) {
            EXPECT_EQ(root->ReadFile(row.path).value_or("?"), "fresh") << row.what;
        }
        EXPECT_TRUE(OutsideIntact()) << row.what;
    }
    EXPECT_FALSE(fs::is_symlink(cache / "pics" / "secret-link"));
    // No temporary file is left beside the written ones.
    for (const auto& e : fs::recursive_directory_iterator(cache, fs::directory_options::none)) {
        // A leading dot is taken as the mark of a temporary file. The iterator does not follow
        // links to folders, so only the cache itself is walked.
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
    // A write that cannot finish (the name is taken by a folder) changes nothing and leaves no
    // temporary file.
    fs::create_directories(cache / "pics" / "taken");
    std::ofstream(cache / "pics" / "taken" / "keep") << "keep";
    EXPECT_FALSE(root->CanHold(Root() + "pics/taken"));
    EXPECT_FALSE(root->WriteFileAtomic(Root() + "pics/taken", "other"));
    EXPECT_EQ(root->ReadFile(Root() + "pics/taken/keep").value_or("?"), "keep");
    for (const auto& e : fs::directory_iterator(cache / "pics")) {
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
}

TEST_F(CacheFolder, CacheFolderReachedThroughALinkStillWorks)
{
    fs::create_symlink(cache, base / "cache-link");
    // The store registered in SetUp is this same object, so the new path holds from the next call
    // on.
    settings.SetCachePath((base / "cache-link").string());
    const std::string folder = CreateTopicCacheFolder("board");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(cache / "board"));
    // Paths may name the cache by either text.
    EXPECT_TRUE(DeleteFolderTree((cache / "board").string()));
    EXPECT_FALSE(fs::exists(cache / "board"));
}

// The files add up to 15 * 1000 + 15 * 7 = 15105 bytes. Following the link would add another
// 100000.
TEST_F(CacheFolder, FolderSizeCountsFilesAndIgnoresLinks)
{
    fs::create_directories(cache / "a" / "b");
    size_t expected = 0;
    for (size_t i = 1; i <= 5; ++i) {
        WriteFile(cache / "a" / ("f" + std::to_string(i)), i * 1000);
        WriteFile(cache / "a" / "b" / ("g" + std::to_string(i)), i * 7);
        expected += i * 1000 + i * 7;
    }
    WriteFile(outside / "big", 100000);
    fs::create_symlink(outside / "big", cache / "a" / "big-link");
    EXPECT_EQ(GetFolderSize(cache.string()), static_cast<double>(expected));
    EXPECT_EQ(GetFolderSize((base / "missing").string()), 0.0);
    // f1 has 1000 bytes, but the path of a file, like a missing folder, counts as 0.
    EXPECT_EQ(GetFolderSize((cache / "a" / "f1").string()), 0.0);
}

TEST_F(CacheFolder, FreeSpaceAndDrive)
{
    EXPECT_GT(GetDiskFreeBytes(cache.string()), 0.0);
    // A missing folder gives 0, which a caller cannot tell from a full disk.
    EXPECT_EQ(GetDiskFreeBytes((base / "missing").string()), 0.0);
    // The drive is found even for a path that does not exist yet, and it is a leading part of that
    // path.
    const std::string drive = GetPathDrive((cache / "not-yet").string());
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(cache.string().rfind(drive, 0), 0u) << drive;
}

} // namespace
