#include "FileUtil.h"
#include "FixtureServer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace palaver;
namespace fs = std::filesystem;

TEST(FileUtil, AtomicWriteReplacesContentAndKeepsMode)
{
    test::TempDir dir;
    const fs::path path = dir / "f.txt";
    ASSERT_TRUE(WriteFileAtomic(path, "first", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteFileAtomic(path, "second", 0644));
    EXPECT_EQ(ReadFileBytes(path).value_or(""), "second");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(FileUtil, MissingParentFailsUnlessAsked)
{
    test::TempDir dir;
    EXPECT_FALSE(WriteFileAtomic(dir / "a/b/c.txt", "x"));
    EXPECT_TRUE(WriteFileAtomic(dir / "a/b/c.txt", "x", 0644, true));
    EXPECT_EQ(ReadFileBytes(dir / "a/b/c.txt").value_or(""), "x");
    EXPECT_FALSE(ReadFileBytes(dir / "none").has_value());
    EXPECT_FALSE(ReadFileBytes(dir.Path()).has_value()) << "a folder is not a file";
}

TEST(FileUtil, AtomicWriteReplacesALinkInsteadOfWritingThroughIt)
{
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "target", "precious"));
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_TRUE(WriteFileAtomic(dir / "link", "new"));
    EXPECT_EQ(ReadFileBytes(dir / "target").value_or(""), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
}
