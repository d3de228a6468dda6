#pragma once
// What the fuzz targets share: the check that stops a run when a property fails, the scratch folder
// of the fuzzing process, the shipped site rules of the build tree, and the inside-the-cache test.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace palaver::fuzz {

// Stops the run with the property's text when it does not hold (libFuzzer keeps the input).
void Require(bool holds, const char* property);

// A folder of this process under the system's temporary folder, removed when the process ends.
const std::filesystem::path& ScratchFolder();

// The prepared conf.db of the build tree (the shipped site and content rules).
std::filesystem::path ShippedConfDatabase();
// The staged page templates of the build tree.
std::filesystem::path ShippedTemplateFolder();

// The input cut at its first fields - 1 line feeds: the last field holds the rest.
std::vector<std::string_view> SplitFields(const uint8_t* data, size_t size, size_t fields);

// True when path is folder (ending in "/") followed by one or more levels, none of them empty, "."
// or "..": a path that names something strictly inside the folder by its text alone.
bool TextIsStrictlyInside(std::string_view path, std::string_view folder);
// True when path exists on disk and its real location lies strictly inside folder's.
bool DiskIsStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace palaver::fuzz
