/*
 * Reads and writes whole files byte for byte and makes repeatable random content.
 */
#pragma once
// Small file helpers of the crash-report sender's tests.

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace palaver::test {

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600)
{
    // The unnamed stream is closed at the end of this statement, so the bytes are written before
    // the mode is set. The chmod makes the mode exact whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// The same seed gives the same bytes.
inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

} // namespace palaver::test
