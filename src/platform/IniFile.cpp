/*
 * Parses INI text into an ordered list of sections, each holding its lines in order, and edits
 * that list in place so that saving gives back comments and unknown lines where they stood. Parse
 * puts a section without a header first, for lines before any "[...]"; lookups by name skip it,
 * but Serialize writes it. Where a section or key occurs twice, lookups and edits use the first
 * one. Serialize ends lines with CRLF, whatever the input used.
 */
#include "IniFile.h"

#include "AsciiText.h"
#include "FileUtil.h"

#include <algorithm>
#include <charconv>

namespace palaver {

namespace {

// Also drops a trailing '\r', but only at the back.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// A failed read leaves the object empty rather than holding the previous file's content.
bool IniFile::Load(const std::filesystem::path& path)
{
    auto bytes = ReadFileBytes(path);
    if (!bytes) {
        m_sections.clear();
        return false;
    }
    Parse(*bytes);
    return true;
}

// Replaces everything held before. The last line needs no line end: end then becomes the text's
// size and the loop stops.
void IniFile::Parse(std::string_view text)
{
    m_sections.clear();
    m_sections.push_back(Section{});
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string_view trimmed = TrimBlanks(raw);
        // A header needs only a '[' at the front and a ']' somewhere after it. "[ Main ] ; note"
        // gets the name "Main", while the header keeps the whole raw line for saving.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            Section section;
            section.name = std::string(TrimBlanks(trimmed.substr(1, trimmed.find(']') - 1)));
            section.header = std::string(raw);
            m_sections.push_back(std::move(section));
            continue;
        }
        Line line;
        const size_t eq = raw.find('=');
        // A line starting with ';' or '#' stays a comment even when it contains '='. Otherwise the
        // first '=' splits it: " path = a=b" gives the key "path" and the value " a=b", with the
        // blank kept.
        if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' && eq != std::string_view::npos) {
            line.isEntry = true;
            line.text = std::string(TrimBlanks(raw.substr(0, eq)));
            line.value = std::string(raw.substr(eq + 1));
        } else {
            line.text = std::string(raw);
        }
        m_sections.back().lines.push_back(std::move(line));
    }
}

std::string IniFile::Serialize() const
{
    std::string out;
    for (const auto& section : m_sections) {
        if (!section.header.empty())
            out += section.header + "\r\n";
        for (const auto& line : section.lines) {
            if (line.isEntry)
                out += line.text + "=" + line.value + "\r\n";
            else
                out += line.text + "\r\n";
        }
    }
    return out;
}

bool IniFile::Save(const std::filesystem::path& path, unsigned mode) const
{
    return WriteFileAtomic(path, Serialize(), static_cast<mode_t>(mode));
}

// The returned pointer goes into m_sections and is invalid once a section is added or the text is
// parsed again.
IniFile::Section* IniFile::FindSection(std::string_view name)
{
    for (auto& s : m_sections) {
        if (!s.header.empty() && EqualsNoCase(s.name, name))
            return &s;
    }
    return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    // The cast is harmless because the other overload changes nothing.
    return const_cast<IniFile*>(this)->FindSection(name);
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    for (const auto& line : s->lines) {
        if (line.isEntry && EqualsNoCase(line.text, key))
            return line.value;
    }
    return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto v = Get(section, key);
    return v ? *v : std::string(fallback);
}

// Text after the number is ignored, so " +12px" gives 12. A number too large for long long gives
// the fallback, not a clamped value.
long long IniFile::GetInt(std::string_view section, std::string_view key, long long fallback) const
{
    auto v = Get(section, key);
    if (!v)
        return fallback;
    std::string_view s = TrimBlanks(*v);
    // from_chars accepts a minus sign but not a plus, so the plus is removed first.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr == s.data())
        return fallback;
    return value;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value)
{
    // Keeps the first place for the headerless section, as Parse does, when nothing has been
    // loaded.
    if (m_sections.empty())
        m_sections.push_back(Section{});
    Section* s = FindSection(section);
    if (!s) {
        Section added;
        added.name = std::string(section);
        added.header = "[" + added.name + "]";
        m_sections.push_back(std::move(added));
        // Taken after push_back, which may move the existing sections in memory.
        s = &m_sections.back();
    }
    for (auto& line : s->lines) {
        if (line.isEntry && EqualsNoCase(line.text, key)) {
            line.value = std::string(value);
            return;
        }
    }
    // New keys go after the section's last entry, before trailing blank lines.
    auto insertAt = s->lines.end();
    // Steps back over trailing blank lines only. With "a=1", "" the new key lands between them, so
    // the gap before the next header stays; a trailing comment stops the walk and the key goes
    // after it.
    while (insertAt != s->lines.begin() && !(insertAt - 1)->isEntry && TrimBlanks((insertAt - 1)->text).empty())
        --insertAt;
    Line line;
    line.isEntry = true;
    line.text = std::string(key);
    line.value = std::string(value);
    s->lines.insert(insertAt, std::move(line));
}

// Erases the first match only, so a later duplicate of the key becomes the one Get finds. The
// section's header stays even when no lines are left.
bool IniFile::Remove(std::string_view section, std::string_view key)
{
    Section* s = FindSection(section);
    if (!s)
        return false;
    auto it = std::find_if(s->lines.begin(), s->lines.end(),
                           [&](const Line& l) { return l.isEntry && EqualsNoCase(l.text, key); });
    if (it == s->lines.end())
        return false;
    s->lines.erase(it);
    return true;
}

std::vector<std::string> IniFile::Sections() const
{
    std::vector<std::string> names;
    for (const auto& s : m_sections) {
        if (!s.header.empty())
            names.push_back(s.name);
    }
    return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section)) {
        for (const auto& line : s->lines) {
            if (line.isEntry)
                keys.push_back(line.text);
        }
    }
    return keys;
}

} // namespace palaver
