// The shared library's exported interface, used the way an outside caller uses it.

#include "FakeStorage.h"
#include "stowcrate/FileStorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace palaver::test {
namespace {

// Takes the role of an outside caller who uses the exported class and log functions to log in,
// upload a file, fetch it into another folder and log out, all against the loopback fake. A log
// writer collects lines meanwhile. The client lives in an inner block, so it is destroyed before
// the writer is removed.
TEST(SharedLibrary, LogsInAndMovesAFileThroughTheExportedClass)
{
    ::setenv("no_proxy", "127.0.0.1", 1);
    FakeStorage fake;
    ASSERT_TRUE(fake.Running());
    TempDir dir;
    std::ofstream(dir / "note.txt") << "exported";
    std::vector<std::string> lines;
    stowcrate::SetLogWriter([&](std::string_view line) { lines.emplace_back(line); });
    stowcrate::SetLogSourceFileNameOnly(true);
    {
        stowcrate::CFileStorage client(fake.Prefix().c_str());
        ASSERT_EQ(client.UserLogin("tester", "secret-pw"), 0) << client.GetLastErrMsg();
        ASSERT_EQ(client.PictureUpload(dir.Path().c_str(), "note.txt"), 0) << client.GetLastErrMsg();
        TempDir down;
        ASSERT_EQ(client.PictureDownload(down.Path().c_str(), "note.txt"), 0) << client.GetLastErrMsg();
        std::ifstream in(down / "note.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "exported");
        EXPECT_EQ(client.UserLogout(), 0);
    }
    // The writer holds a reference to lines, so it must be removed before that vector goes away.
    stowcrate::SetLogWriter(nullptr);
    stowcrate::SetLogSourceFileNameOnly(false);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].find('/'), std::string::npos) << lines[0];  // positions name only the file
}

} // namespace
} // namespace palaver::test
