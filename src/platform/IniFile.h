#pragma once
// INI files: "[section]" headers and "key=value" lines. Sections and keys compare without regard to
// ASCII case; keys may hold spaces; values are kept raw (everything after the first "=", without the
// line end). Lines the reader does not understand, comments and other sections survive a
// load-change-save round trip in place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

class IniFile
{
public:
    bool Load(const std::filesystem::path& path);
    void Parse(std::string_view text);
    std::string Serialize() const;
    // Atomic save; mode is used for a new file.
    bool Save(const std::filesystem::path& path, unsigned mode = 0644) const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // The leading decimal number of the value (after blanks, with an optional sign); fallback when the
    // key is missing or holds no digits.
    long long GetInt(std::string_view section, std::string_view key, long long fallback = 0) const;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    bool Remove(std::string_view section, std::string_view key);

    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Line
    {
        std::string text;  // the raw line for comments and blanks; the key for entries
        std::string value; // entries only
        bool isEntry = false;
    };
    struct Section
    {
        std::string name; // empty for lines before the first header
        std::string header;
        std::vector<Line> lines;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::vector<Section> m_sections;
};

} // namespace palaver
