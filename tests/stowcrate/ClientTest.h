/*
 * Gives client tests a fixture with a fake service, a temporary folder and a capture of the
 * library's log. SetUp stops a test early if the service or the folder is not there; LoggedIn then
 * connects a client to the service and logs it in.
 */
#pragma once
// Shared pieces of the client tests: a fake service, a logged-in client and captured log lines.

#include "FakeStorage.h"
#include "stowcrate/FileStorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace palaver::test {

inline constexpr const char* kUser = "tester";
inline constexpr const char* kPassword = "secret-pw";

// Captures every log line of the library while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The writer keeps a pointer to this object, so the destructor must remove it. The lock
        // lets lines arrive from other threads while a test reads.
        stowcrate::SetLogWriter([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { stowcrate::SetLogWriter(nullptr); }
    // Returns a copy, so callers can search it without holding the lock.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& text)
    {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("no_proxy", "127.0.0.1", 1);
        ASSERT_TRUE(fake.Running());
        ASSERT_FALSE(dir.Path().empty());
    }
    // Uses EXPECT because ASSERT needs a void function; after a failed login the client is still
    // returned.
    std::unique_ptr<stowcrate::CFileStorage> LoggedIn(const stowcrate::StorageOptions& options = {})
    {
        auto client = std::make_unique<stowcrate::CFileStorage>(fake.Prefix().c_str(), options);
        EXPECT_TRUE(client->IsConnected());
        EXPECT_EQ(client->UserLogin(kUser, kPassword), 0) << client->GetLastErrMsg();
        return client;
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string RandomBytes(size_t size, unsigned seed)
    {
        std::string bytes(size, '\0');
        // The added 1 makes seed 0 start at 1; a zero state would stay zero through the shifts.
        uint32_t x = seed * 2654435761u + 1;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return bytes;
    }

    // Declared first, so it outlives the service and the folder.
    LogCapture log;
    FakeStorage fake;
    TempDir dir;
};

} // namespace palaver::test
