// The settings loader: config.xml and reply.xml of any content, loaded, saved, loaded and saved
// again.
//
// Input: the bytes of both files.
// Properties: loading never harms; what the program saved loads back to the same file.

#include "FuzzSupport.h"

#include "FileUtil.h"
#include "Settings.h"

using namespace palaver;

namespace {

struct Saved
{
    std::string config;
    std::string reply;
};

Saved LoadAndSave(const std::filesystem::path& configDir)
{
    SettingsStore store(configDir, "/cache/");
    store.LoadSettings();
    store.LoadReplyHistory();
    fuzz::Require(store.SaveSettings(), "the settings save");
    fuzz::Require(store.SaveReplyHistory(), "the reply history saves");
    return {ReadFileBytes(store.GetConfigFilePath()).value_or(""), ReadFileBytes(store.GetReplyFilePath()).value_or("")};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path configDir = fuzz::ScratchFolder() / "config";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Each input starts on an empty folder: damaged files are kept aside under names of their own,
    // and the copies of earlier inputs would fill those names up.
    std::error_code ec;
    std::filesystem::remove_all(configDir, ec);
    fuzz::Require(WriteFileAtomic(configDir / "config.xml", bytes, 0644, true), "config.xml is written");
    fuzz::Require(WriteFileAtomic(configDir / "reply.xml", bytes, 0644, true), "reply.xml is written");

    const Saved first = LoadAndSave(configDir);
    const Saved second = LoadAndSave(configDir);
    fuzz::Require(first.config == second.config, "saved settings load back to the same config.xml");
    fuzz::Require(first.reply == second.reply, "a saved reply history loads back to the same reply.xml");
    return 0;
}
