#pragma once
// MD5 and SHA-1 of a local file, as lower-case hexadecimal text, and its size.

#include <cstdint>
#include <string>

namespace stowcrate {

struct FileChecksum
{
    uint64_t size = 0;
    std::string md5;   // 32 digits
    std::string sha1;  // 40 digits
};

// 0 with the checksum of every byte of the file (an empty file has the digests of no bytes), or 1
// when the file cannot be opened or read (an error line is written; checksum is left as it was).
int CalcFileChecksum(const std::string& path, FileChecksum& checksum);

} // namespace stowcrate
