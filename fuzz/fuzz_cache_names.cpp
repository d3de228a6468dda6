// Cache naming: a text from outside (a board's name, a topic's or a picture's address, a file
// path) made into cache names, folders and paths.
//
// Input: the text.
// Properties: a name is one level (no "/", never "." or "..", at most the longest name, UTF-8 when
// the text was); every path made lies strictly inside the cache folder, by its text and on disk.

#include "FuzzSupport.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "Charset.h"
#include "Settings.h"

#include <cstdlib>

namespace palaver {
namespace {

namespace fs = std::filesystem;

struct Cache
{
    fs::path folder = fuzz::ScratchFolder() / "cache";
    SettingsStore settings{fuzz::ScratchFolder() / "config", folder.string() + "/"};

    Cache()
    {
        fs::create_directories(folder);
        SetCacheSettingsStore(&settings);
    }
};

void RequireOneLevel(const std::string& name)
{
    fuzz::Require(name.find('/') == std::string::npos, "a cache name holds no /");
    fuzz::Require(name != "." && name != "..", "a cache name is never . or ..");
}

// Checks a folder made in the cache and removes what was made, so every run starts from an empty
// cache folder.
void RequireMadeInside(const std::string& made, const Cache& cache)
{
    if (made.empty())
        return;
    const fs::path path = fs::path(made).is_absolute() ? fs::path(made) : cache.folder / made;
    fuzz::Require(fuzz::DiskIsStrictlyInside(path, cache.folder), "a folder made lies inside the cache folder");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache.folder, ec))
        fs::remove_all(entry.path(), ec);
}

} // namespace
} // namespace palaver

using namespace palaver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Cache cache;
    static const std::string cacheText = CacheFolderText();
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string name = MakeCacheName(text);
    RequireOneLevel(name);
    fuzz::Require(name.size() <= kMaxCacheNameBytes, "a cache name is at most the longest name");
    fuzz::Require(!IsValidUtf8(text) || IsValidUtf8(name), "the name of a UTF-8 text is UTF-8");

    if (text.find('/') != std::string::npos)
        RequireOneLevel(UrlToLocalPageName(text));

    if (const auto picture = PictureCachePath(cacheText, text))
        fuzz::Require(fuzz::TextIsStrictlyInside(*picture, cacheText), "a picture path lies inside the cache folder");

    const std::string topicFolder = CreateTopicCacheFolder(text);
    fuzz::Require(topicFolder.empty() || fuzz::TextIsStrictlyInside(topicFolder, cacheText),
                  "a topic folder's path lies inside the cache folder");
    RequireMadeInside(topicFolder, cache);
    RequireMadeInside(CreateParentFolder(text), cache);
    return 0;
}
