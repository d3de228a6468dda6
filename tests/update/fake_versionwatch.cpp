// Stands in for the updater library: records what it receives in files inside the patch folder the
// block names, and answers as files there tell it ("check-result" holds the number to return from
// the check, "start-result" holds 1 to return true from the start).

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

constexpr size_t kBlockSize = 1206;
constexpr size_t kPatchOffset = 322;
constexpr size_t kCurrentOffset = 582;

std::string ReadSmall(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[64];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        out.assign(buf, n);
        std::fclose(f);
    }
    return out;
}

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

__attribute__((constructor)) void Loaded()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Loaded), &info) || !info.dli_fname)
        return;
    std::string self = info.dli_fname;
    const std::string marker = self.substr(0, self.rfind('/') + 1) + "loaded";
    WriteBytes(marker, "1", 1);
}

} // namespace

extern "C" int RefresherCheckVersion(const void* block, int mode)
{
    const char* bytes = static_cast<const char*>(block);
    const std::string folder(bytes + kCurrentOffset);
    WriteBytes(folder + "check.bin", block, kBlockSize);
    const std::string modeText = std::to_string(mode);
    WriteBytes(folder + "check-mode", modeText.data(), modeText.size());
    const std::string answer = ReadSmall(folder + "check-result");
    return answer.empty() ? 0 : std::atoi(answer.c_str());
}

extern "C" bool RefresherStart(char* patchField)
{
    const char* block = patchField - kPatchOffset;
    const std::string folder(block + kCurrentOffset);
    WriteBytes(folder + "start.txt", patchField, std::strlen(patchField));
    return ReadSmall(folder + "start-result") == "1";
}
