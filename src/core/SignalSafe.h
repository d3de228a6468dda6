#pragma once
// Text and file helpers that may run inside a signal handler: no allocation, no locks, no stdio,
// only raw system calls on caller-owned buffers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace palaver::signalsafe {

// Appends into a fixed caller-owned buffer. Text that does not fit is dropped (Overflowed() says so)
// unless a file descriptor is attached: then pending text is written out once more than
// flushThreshold bytes are waiting, before the next piece is added.
class TextBuffer
{
public:
    TextBuffer(char* storage, size_t capacity, int fd = -1, size_t flushThreshold = 0) noexcept;

    TextBuffer& Add(std::string_view text) noexcept;
    TextBuffer& Add(char c) noexcept;
    // Decimal, left-padded with padChar to width.
    TextBuffer& Dec(long long value, int width = 0, char padChar = ' ') noexcept;
    TextBuffer& UDec(unsigned long long value, int width = 0, char padChar = ' ') noexcept;
    // Lower-case hexadecimal, zero-padded to width.
    TextBuffer& Hex(unsigned long long value, int width = 0) noexcept;
    // Left-aligned decimal, right-padded with spaces to width ("%-10d").
    TextBuffer& DecLeft(long long value, int width) noexcept;

    // Writes what is pending to the attached descriptor; false on a write error.
    bool Flush() noexcept;
    std::string_view View() const noexcept { return {m_data, m_size}; }
    size_t Size() const noexcept { return m_size; }
    bool Overflowed() const noexcept { return m_overflow; }
    void Clear() noexcept { m_size = 0; }
    // Zero-terminates the pending text (dropping the last byte when full) and returns it.
    const char* CStr() noexcept;

private:
    void Room(size_t needed) noexcept;

    char* m_data;
    size_t m_capacity;
    size_t m_size = 0;
    int m_fd;
    size_t m_flushThreshold;
    bool m_overflow = false;
};

// Writes all bytes, retrying on EINTR and short writes.
bool WriteAll(int fd, const void* data, size_t size) noexcept;
// Reads up to capacity bytes from the start of an open file; the count read, or -1.
long ReadUpTo(int fd, char* out, size_t capacity) noexcept;
// Copies size bytes of this process's memory at address into out without faulting; the number of
// bytes that could be read (a short count when the range runs into unmapped memory).
size_t ReadOwnMemory(uintptr_t address, void* out, size_t size) noexcept;

// Calendar date and time of a count of seconds since 1970 (UTC arithmetic; add the zone offset first).
struct CivilTime
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
CivilTime CivilFromEpoch(long long seconds) noexcept;

// INI text in a buffer: "[section]" headers and "key=value" lines, sections and keys compared
// without regard to ASCII case, blanks around keys ignored.
//
// The value of section/key (raw, up to the line end, without "\r") copied zero-terminated into out;
// false when missing. A value longer than outSize - 1 is cut.
bool IniGetValue(std::string_view text, std::string_view section, std::string_view key, char* out,
                 size_t outSize) noexcept;

// Writes text into out with the given keys of one section set: an existing line of a key is
// replaced in place, missing keys are added at the end of the section (the section is appended
// when missing). Every other line is kept byte for byte. Returns the length written, or -1 when out
// is too small.
struct IniPair
{
    std::string_view key;
    std::string_view value;
};
long IniSetValues(std::string_view text, std::string_view section, const IniPair* pairs, size_t count,
                  char* out, size_t outCapacity) noexcept;

} // namespace palaver::signalsafe
