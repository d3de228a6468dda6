/*
 * Runs the file helpers on real files in a temporary folder and checks both what they return and
 * what is left on disk. Writes are expected to put a finished file in place of the old one, which
 * is why modes, links and leftover temporary names are looked at. Failed calls are judged by errno
 * as well, so it is read right after the call, before anything else can change it.
 */
#include "FileUtil.h"
#include "FixtureServer.h"
#include "PipeWatch.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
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
    // The mode argument counts only for a new file. The file that takes the old one's place has to
    // be given the old mode, so 0600 stays although 0644 is asked for.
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
    // The last argument asks for the missing folders a and a/b to be created first; without it the
    // same write has just failed.
    EXPECT_TRUE(WriteFileAtomic(dir / "a/b/c.txt", "x", 0644, true));
    EXPECT_EQ(ReadFileBytes(dir / "a/b/c.txt").value_or(""), "x");
    // errno tells a missing file from one that is there and cannot be read.
    errno = 0;
    EXPECT_FALSE(ReadFileBytes(dir / "none").has_value());
    EXPECT_EQ(errno, ENOENT);
    // Preset to a wrong value, so that EISDIR below can only come from the call itself.
    errno = ENOENT;
    EXPECT_FALSE(ReadFileBytes(dir.Path()).has_value()) << "a folder is not a file";
    EXPECT_EQ(errno, EISDIR);
    fs::create_symlink(dir / "a/b/c.txt", dir / "link");
    // With true as second argument a symbolic link is refused with ELOOP, even though its target
    // exists and can be read.
    EXPECT_FALSE(ReadFileBytes(dir / "link", true).has_value());
    EXPECT_EQ(errno, ELOOP);
}

TEST(FileUtil, AtomicWriteReplacesALinkInsteadOfWritingThroughIt)
{
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "target", "precious"));
    fs::create_symlink(dir / "target", dir / "link");
    // Putting a new file over the name replaces the link itself; opening the link for writing
    // would have overwritten target.
    ASSERT_TRUE(WriteFileAtomic(dir / "link", "new"));
    EXPECT_EQ(ReadFileBytes(dir / "target").value_or(""), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
}

TEST(FileUtil, DamagedFilesAreKeptWithoutReplacingAnEarlierCopy)
{
    test::TempDir dir;
    const fs::path db = dir / "data.db";
    // Every round uses the same file name again, so each kept copy has to find a name that is
    // still free: data.db.bad, then .bad.1, then .bad.2.
    for (const char* content : {"first", "second", "third"}) {
        ASSERT_TRUE(WriteFileAtomic(db, content));
        ASSERT_TRUE(WriteFileAtomic(dir / "data.db-journal", std::string(content) + " journal"));
        // No -wal file is ever created here, so a companion that does not exist must not make the
        // call fail.
        auto kept = KeepDamagedFile(db, {"-journal", "-wal"});
        ASSERT_TRUE(kept) << content;
        EXPECT_FALSE(fs::exists(db));
        EXPECT_FALSE(fs::exists(dir / "data.db-journal")) << "the journal goes with its file";
        EXPECT_EQ(ReadFileBytes(*kept).value_or(""), content);
        // The suffix follows the complete new name, as in data.db.bad.1-journal, because SQLite
        // finds a journal by the database's full name.
        EXPECT_EQ(ReadFileBytes(kept->string() + "-journal").value_or(""), std::string(content) + " journal");
    }
    EXPECT_EQ(ReadFileBytes(dir / "data.db.bad").value_or(""), "first");
    EXPECT_EQ(ReadFileBytes(dir / "data.db.bad.1").value_or(""), "second");
    EXPECT_EQ(ReadFileBytes(dir / "data.db.bad.2").value_or(""), "third");
    EXPECT_FALSE(KeepDamagedFile(dir / "missing")) << "nothing to keep";
}

TEST(FileUtil, TemporaryFilesOfACutOffWriteAreRemoved)
{
    test::TempDir dir;
    const fs::path file = dir / "forum_view.htm";
    ASSERT_TRUE(WriteFileAtomic(file, "tree"));
    // What a kill between mkstemp and rename leaves, and names that only look alike.
    for (const char* name : {".forum_view.htm.a1B2c3", ".forum_view.htm.zzzzzz", ".forum_view.htm.bad",
                             ".forum_view.htm.toolong1", "forum_view.htm.abcdef", ".other.htm.abcdef"})
        ASSERT_TRUE(WriteFileAtomic(dir / name, "x"));
    // A leftover is a dot, the file's name, another dot and exactly six characters, as mkstemp
    // fills them in. "bad" has three and "toolong1" eight, one name lacks the leading dot and one
    // belongs to another file, so two of the six go.
    EXPECT_EQ(RemoveLeftTempFiles(file), 2);
    EXPECT_FALSE(fs::exists(dir / ".forum_view.htm.a1B2c3"));
    EXPECT_FALSE(fs::exists(dir / ".forum_view.htm.zzzzzz"));
    for (const char* name : {"forum_view.htm", ".forum_view.htm.bad", ".forum_view.htm.toolong1",
                             "forum_view.htm.abcdef", ".other.htm.abcdef"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(FileUtil, FailedAtomicWriteSaysWhyAndLeavesTheOldFile)
{
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "plain", "old"));
    errno = 0;
    // A regular file stands where the path needs a folder, hence ENOTDIR.
    EXPECT_FALSE(WriteFileAtomic(dir / "plain/inside", "new"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(ReadFileBytes(dir / "plain").value_or(""), "old");
}

// What a stored name leads to is read only when it is a regular file: a named pipe in its place is
// refused at once (never waited on), a folder and a missing file are refused with their reasons.
TEST(FileUtil, OnlyRegularFilesAreReadAndAPipeNeverBlocks)
{
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "page.html", "<html>whole page</html>"));
    ASSERT_TRUE(test::MakePipe(dir / "pipe.html"));
    fs::create_directories(dir / "folder.html");
    fs::create_symlink(dir / "page.html", dir / "link.html");
    struct Case
    {
        const char* name;
        bool noFollow;
        std::optional<std::string> whole, start;
        // Expected errno of both readers, with 0 for a read that succeeds.
        int error;
    } cases[] = {
        {"page.html", false, "<html>whole page</html>", "<html>", 0},
        {"link.html", false, "<html>whole page</html>", "<html>", 0},
        {"link.html", true, std::nullopt, std::nullopt, ELOOP},
        {"pipe.html", false, std::nullopt, std::nullopt, EINVAL},
        {"folder.html", false, std::nullopt, std::nullopt, EISDIR},
        {"none.html", false, std::nullopt, std::nullopt, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.noFollow ? " (links refused)" : ""));
        std::optional<std::string> whole, start;
        int wholeError = 0, startError = 0;
        // Opening a pipe for reading normally waits until a writer opens it, so both reads run
        // under the watcher.
        EXPECT_TRUE(test::ReturnsWithoutWaitingOnPipe(
            [&] {
                errno = 0;
                whole = ReadFileBytes(dir / c.name, c.noFollow);
                // Saved inside the lambda, before other calls can overwrite errno, and only after
                // a failure, because a successful call may leave any value there.
                wholeError = whole ? 0 : errno;
                // "<html>" is exactly the six bytes asked for.
                start = ReadFileStart(dir / c.name, 6, c.noFollow);
                startError = start ? 0 : errno;
            },
            dir / "pipe.html"));
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(wholeError, c.error);
        EXPECT_EQ(startError, c.error);
    }
}
