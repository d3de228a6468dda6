// Uploads and downloads a file in 1 MiB chunks through the client against the loopback fake
// service, then lets the curl program make the same chunk requests to the same server in one
// process; checksums a large file beside md5sum + sha1sum. Prints each figure and the ratios.

#include "FixtureServer.h"
#include "stowcrate/FileStorage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills the string eight bytes at a time from an xorshift generator. The same seed gives the same
// bytes, so every run transfers identical data.
std::string RandomBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // Adding one gives seed 0 a non-zero state; xorshift can never leave zero.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    // Only whole eight-byte steps are written. A size of 20 fills bytes 0 to 15 and leaves the
    // last four zero; the sizes used here are whole MiB, so nothing is left over.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

// Blocks until the shell command ends. A failing command is reported on stderr, but its time is
// still returned.
double RunShell(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    // Both sizes are in MiB.
    const size_t transferMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t checksumMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    constexpr uint32_t kChunk = 1 << 20;
    ::setenv("no_proxy", "127.0.0.1", 1);
    // An empty writer discards the library's log text, which keeps it out of the printed figures.
    stowcrate::SetLogWriter([](std::string_view) {});

    palaver::test::FixtureServer server("fake_storage.py");
    palaver::test::TempDir dir;
    if (!server.Running() || dir.Path().empty()) {
        std::fprintf(stderr, "fake service did not start\n");
        return 1;
    }
    const std::string prefix = server.BaseUrl() + "/stowbox-service";
    const std::string data = RandomBytes(transferMiB * kChunk, 1);
    // The temporary stream is destroyed at the end of this statement, so the file is complete on
    // disk before LargeFileCreate is given its name.
    std::ofstream(dir / "big.bin", std::ios::binary) << data;

    stowcrate::CFileStorage client(prefix.c_str());
    if (client.UserLogin("bench", "secret-pw") != 0) {
        std::fprintf(stderr, "login failed: %s\n", client.GetLastErrMsg().c_str());
        return 1;
    }
    // Filled by LargeFileCreate and passed to every later upload and download call, and to curl's
    // requests, to name the stored file.
    std::string key;
    if (client.LargeFileCreate(dir.Path().c_str(), "big.bin", key) != 0) {
        std::fprintf(stderr, "create failed: %s\n", client.GetLastErrMsg().c_str());
        return 1;
    }
    auto start = Clock::now();
    // data is a whole number of chunks long, so each step can send a full kChunk without a shorter
    // last piece.
    for (uint32_t offset = 0; offset < data.size(); offset += kChunk)
        if (client.LargeFileUpload(key.c_str(), data.data() + offset, kChunk, offset) != 0) {
            std::fprintf(stderr, "chunk failed: %s\n", client.GetLastErrMsg().c_str());
            return 1;
        }
    // Taken before the finish call, because the curl run uploads chunks only.
    const double ourUpload = Seconds(start);
    if (client.LargeFileUploadFinish(key.c_str()) != 0) {
        std::fprintf(stderr, "finish failed: %s\n", client.GetLastErrMsg().c_str());
        return 1;
    }
    std::vector<char> buffer(kChunk);
    start = Clock::now();
    for (uint32_t offset = 0; offset < data.size(); offset += kChunk) {
        // Set again for each chunk: the call receives it as a variable, and the check below reads
        // it back to detect a short chunk.
        uint32_t length = kChunk;
        if (client.LargeFileDownload("bench", key.c_str(), offset, buffer.data(), length) != 0 || length != kChunk
            || std::memcmp(buffer.data(), data.data() + offset, kChunk) != 0) {
            std::fprintf(stderr, "download failed at %u: %s\n", offset, client.GetLastErrMsg().c_str());
            return 1;
        }
    }
    const double ourDownload = Seconds(start);

    // The same chunk requests made by curl in one process (one config file, "next" between them).
    const std::string jar = dir / "jar";
    // Logs curl in separately and saves the session cookie in the jar that each request below
    // names.
    RunShell("curl -s -o /dev/null -c " + jar + " '" + prefix + "/login_rest.php?u=bench&p=secret-pw'");
    // "Connection: close" makes each request open a new connection. "Expect:" with no value stops
    // curl from adding that header and waiting for an interim reply before it sends a chunk.
    const std::string headers = "header = \"Accept-Language: zh-cn\"\nheader = \"Pragma: no-cache\"\n"
                                "header = \"Cache-Control: no-cache\"\nheader = \"Connection: close\"\n"
                                "header = \"Expect:\"\n";
    std::ofstream up(dir / "up.conf"), down(dir / "down.conf");
    for (uint32_t i = 0, offset = 0; offset < data.size(); ++i, offset += kChunk) {
        const std::string chunkFile = dir / ("chunk" + std::to_string(i));
        std::ofstream(chunkFile, std::ios::binary).write(data.data() + offset, kChunk);
        // "next" resets curl's options, so each block repeats its headers, cookie and output; the
        // first block needs no separator. rs and re are both inclusive: the second chunk runs from
        // 1048576 to 2097151.
        up << (i ? "next\n" : "") << "url = \"" << prefix << "/ofs/upload_u_rest.php\"\n" << headers
           << "cookie = \"" << jar << "\"\noutput = \"/dev/null\"\nsilent\n"
           << "form = \"k=" << key << "\"\nform = \"rs=" << offset << "\"\nform = \"re=" << offset + kChunk - 1
           << "\"\nform = \"chunk=@" << chunkFile << ";filename=0;type=application/octet-stream\"\n";
        down << (i ? "next\n" : "") << "url = \"" << prefix << "/ofs/down.php?uid=bench&k=" << key << "\"\n" << headers
             << "cookie = \"" << jar << "\"\noutput = \"/dev/null\"\nsilent\nrange = \"" << offset << "-"
             << offset + kChunk - 1 << "\"\n";
    }
    // Closing flushes the two config files; curl would otherwise read them cut short.
    up.close();
    down.close();
    const double curlUpload = RunShell("curl -K " + (dir / "up.conf"));
    const double curlDownload = RunShell("curl -K " + (dir / "down.conf"));

    const double mib = static_cast<double>(transferMiB);
    std::printf("transfer of %zu MiB in 1 MiB chunks (each a new connection)\n", transferMiB);
    // The ratio divides our seconds by curl's, so below 1 means the client was faster.
    std::printf("  upload    ours %.3f s (%.0f MiB/s)  curl %.3f s (%.0f MiB/s)  ratio %.2f\n", ourUpload,
                mib / ourUpload, curlUpload, mib / curlUpload, ourUpload / curlUpload);
    std::printf("  download  ours %.3f s (%.0f MiB/s)  curl %.3f s (%.0f MiB/s)  ratio %.2f\n", ourDownload,
                mib / ourDownload, curlDownload, mib / curlDownload, ourDownload / curlDownload);

    // Checksum of a large file: both digests in one read beside the two tools one after the other.
    {
        std::ofstream out(dir / "huge.bin", std::ios::binary);
        // Repeats the transfer data until the size is reached and shortens the last write. With
        // 1024 and 100 MiB there are eleven writes, the last of 24 MiB. The enclosing block closes
        // the file before it is read.
        for (size_t i = 0; i < checksumMiB; i += transferMiB)
            out.write(data.data(), static_cast<std::streamsize>(std::min(transferMiB, checksumMiB - i) * kChunk));
    }
    RunShell("cat " + (dir / "huge.bin") + " > /dev/null");  // same page cache state for both
    // Starting values far above any real time, so the first round replaces them; the better of two
    // rounds is kept for each side.
    double ours = 1e9, tools = 1e9;
    for (int round = 0; round < 2; ++round) {
        uint64_t size = 0;
        std::string md5, sha1;
        start = Clock::now();
        client.FileGetChecksum(dir.Path().c_str(), "huge.bin", size, md5, sha1);
        ours = std::min(ours, Seconds(start));
        // The tools run one after the other, so the file is read twice here.
        tools = std::min(tools, RunShell("md5sum " + (dir / "huge.bin") + " > /dev/null && sha1sum " + (dir / "huge.bin")
                                         + " > /dev/null"));
    }
    std::printf("checksum of %zu MiB: ours %.3f s (%.0f MiB/s)  md5sum+sha1sum %.3f s  ratio %.2f\n", checksumMiB, ours,
                static_cast<double>(checksumMiB) / ours, tools, ours / tools);
    client.UserLogout();
    return 0;
}
