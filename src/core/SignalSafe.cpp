/*
 * Builds and edits text and does raw reads and writes using only the caller's buffers and the
 * stack. The number formatters of TextBuffer all end in Add, which lets Room write out pending
 * bytes first when a descriptor is attached; the last bytes go out only when the caller calls
 * Flush. The INI functions share one pass: ForEachLine cuts the text into lines, ClassifyLine
 * labels them, and a lambda tracks the current section. IniSetValues writes through OutText, which
 * remembers a failure, so one check of the final result is enough.
 */
#include "SignalSafe.h"

#include <cerrno>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace palaver::signalsafe {

namespace {

// Done by hand so the result does not depend on the locale; bytes above 0x7F pass through
// unchanged.
char LowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string_view TrimBlanks(std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// One line of INI text without its "\n"; "\r" stays in raw.
struct IniLine
{
    std::string_view raw;
    bool isHeader = false;
    std::string_view name; // section name of a header, key of an entry
    bool isEntry = false;
    std::string_view value;
};

// The views in the result point into raw, so they live only as long as the text does. The header
// test comes first: "[a]=b" is a header named "a", not an entry.
IniLine ClassifyLine(std::string_view raw) noexcept
{
    IniLine line;
    line.raw = raw;
    const std::string_view trimmed = TrimBlanks(raw);
    const size_t close = trimmed.find(']');
    if (trimmed.size() >= 2 && trimmed.front() == '[' && close != std::string_view::npos) {
        line.isHeader = true;
        line.name = TrimBlanks(trimmed.substr(1, close - 1));
        return line;
    }
    // The first "=" splits the line, and only the key is trimmed: "a = b=c" gives key "a" and
    // value " b=c", leading blank included.
    const size_t eq = raw.find('=');
    if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' && eq != std::string_view::npos) {
        line.isEntry = true;
        line.name = TrimBlanks(raw.substr(0, eq));
        std::string_view value = raw.substr(eq + 1);
        if (!value.empty() && value.back() == '\r')
            value.remove_suffix(1);
        line.value = value;
    }
    return line;
}

// Calls fn(line, endOffset) for every line; endOffset is just past the line's "\n" (or the end).
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) noexcept
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Taken before end is adjusted, so a last line without "\n" stops exactly at the text
        // size. For "ab\ncd" next is 3, then 5.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        fn(ClassifyLine(text.substr(pos, end - pos)), next);
        pos = next;
    }
}

class OutText
{
public:
    OutText(char* out, size_t capacity) noexcept : m_out(out), m_capacity(capacity) {}
    void Add(std::string_view s) noexcept
    {
        // A piece goes in whole or not at all, and after one failure later pieces are refused too,
        // so no shorter piece can slip in behind a gap. m_size never exceeds m_capacity, so the
        // subtraction cannot wrap.
        if (m_failed || s.size() > m_capacity - m_size) {
            m_failed = true;
            return;
        }
        for (char c : s)
            m_out[m_size++] = c;
    }
    long Result() const noexcept { return m_failed ? -1 : static_cast<long>(m_size); }
    // Empty output counts as ending in a line break, so no blank line is put before the first
    // text.
    char Last() const noexcept { return m_size ? m_out[m_size - 1] : '\n'; }

private:
    char* m_out;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_failed = false;
};

} // namespace

TextBuffer::TextBuffer(char* storage, size_t capacity, int fd, size_t flushThreshold) noexcept
    : m_data(storage), m_capacity(capacity), m_fd(fd), m_flushThreshold(flushThreshold)
{
}

// Flushes for either of two reasons. With capacity 100, threshold 60 and 50 bytes pending, a piece
// of 30 waits in the buffer, while a piece of 51 does not fit and forces a write first.
void TextBuffer::Room(size_t needed) noexcept
{
    if (m_fd >= 0 && (m_size > m_flushThreshold || needed > m_capacity - m_size))
        Flush();
}

// A piece larger than the buffer passes through in portions: 25 bytes into an empty 10-byte buffer
// with a descriptor are written as 10 and 10, and 5 stay pending. Without a descriptor the part
// that fits is kept and the overflow flag is set.
TextBuffer& TextBuffer::Add(std::string_view text) noexcept
{
    while (!text.empty()) {
        Room(text.size());
        size_t room = m_capacity - m_size;
        // Still no room after Room means a full buffer without a descriptor, or a capacity of 0;
        // returning here keeps the loop from running forever.
        if (room == 0) {
            m_overflow = true;
            return *this;
        }
        const size_t n = text.size() < room ? text.size() : room;
        for (size_t i = 0; i < n; ++i)
            m_data[m_size + i] = text[i];
        m_size += n;
        text.remove_prefix(n);
        if (!text.empty() && m_fd < 0) {
            m_overflow = true;
            return *this;
        }
    }
    return *this;
}

TextBuffer& TextBuffer::Add(char c) noexcept
{
    return Add(std::string_view(&c, 1));
}

TextBuffer& TextBuffer::UDec(unsigned long long value, int width, char padChar) noexcept
{
    // The largest 64-bit value has 20 digits, so 24 are enough. Digits are produced lowest first
    // and added in reverse; the do loop makes 0 print as "0".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = n; i < width; ++i)
        Add(padChar);
    while (n > 0)
        Add(digits[--n]);
    return *this;
}

TextBuffer& TextBuffer::Dec(long long value, int width, char padChar) noexcept
{
    if (value >= 0)
        return UDec(static_cast<unsigned long long>(value), width, padChar);
    // Negating as unsigned also works for the smallest long long, whose positive counterpart does
    // not fit in a long long.
    const unsigned long long magnitude = 0ULL - static_cast<unsigned long long>(value);
    char digits[24];
    int n = 0;
    unsigned long long v = magnitude;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    // The sign goes before zeros but after other padding: -5 at width 4 gives "-005" with '0' and
    // "  -5" with ' '. The padding loop starts at n + 1 because the sign takes one place.
    if (padChar == '0')
        Add('-');
    for (int i = n + 1; i < width; ++i)
        Add(padChar);
    if (padChar != '0')
        Add('-');
    while (n > 0)
        Add(digits[--n]);
    return *this;
}

TextBuffer& TextBuffer::DecLeft(long long value, int width) noexcept
{
    // Counts the sign and the first digit; the loop adds one for each further digit. For -42 the
    // length is 3, so width 5 gets two spaces.
    int length = value < 0 ? 2 : 1;
    for (unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
         v >= 10; v /= 10)
        ++length;
    Dec(value);
    for (int i = length; i < width; ++i)
        Add(' ');
    return *this;
}

TextBuffer& TextBuffer::Hex(unsigned long long value, int width) noexcept
{
    static const char kDigits[] = "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value);
    for (int i = n; i < width; ++i)
        Add('0');
    while (n > 0)
        Add(digits[--n]);
    return *this;
}

bool TextBuffer::Flush() noexcept
{
    if (m_fd < 0)
        return true;
    const bool ok = WriteAll(m_fd, m_data, m_size);
    // Emptied even when the write failed, so the buffer stays usable but those bytes are gone.
    // Room ignores the result, so a failure during Add is not reported later.
    m_size = 0;
    return ok;
}

const char* TextBuffer::CStr() noexcept
{
    if (m_capacity == 0)
        return "";
    // Gives up the last byte for the terminator, which shortens View and Size as well. The zero is
    // not counted, so a later Add overwrites it.
    if (m_size == m_capacity)
        --m_size;
    m_data[m_size] = '\0';
    return m_data;
}

// On false, part of the data may already have been written.
bool WriteAll(int fd, const void* data, size_t size) noexcept
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

long ReadUpTo(int fd, char* out, size_t capacity) noexcept
{
    size_t total = 0;
    while (total < capacity) {
        // The explicit offset starts at byte 0 whatever the file position is and leaves that
        // position alone. It needs a seekable file; a pipe gives -1.
        const ssize_t n = ::pread(fd, out + total, capacity - total, static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    return static_cast<long>(total);
}

size_t ReadOwnMemory(uintptr_t address, void* out, size_t size) noexcept
{
    // The kernel copies the bytes and reports an unmapped range as an error instead of a fault.
    size_t done = 0;
    while (done < size) {
        iovec local{static_cast<char*>(out) + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        const long n = ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1UL, &remote, 1UL, 0UL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A partial range: fall back to byte-wise reads so the readable prefix is still copied.
        if (size - done == 1)
            break;
        iovec one{static_cast<char*>(out) + done, 1};
        iovec remoteOne{reinterpret_cast<void*>(address + done), 1};
        if (::syscall(SYS_process_vm_readv, ::getpid(), &one, 1UL, &remoteOne, 1UL, 0UL) != 1)
            break;
        ++done;
    }
    return done;
}

CivilTime CivilFromEpoch(long long seconds) noexcept
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so -1 second first gives day 0 and rest -1. The correction
    // makes it day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilTime t;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    // Days to civil date (proleptic Gregorian calendar).
    days += 719468;
    // Days now count from 0000-03-01, which puts the leap day at the end of a year. An era is 400
    // years, or 146097 days; subtracting 146096 first rounds negative days down. For 1970-01-01,
    // days is 719468, era 4 and doe 135080.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Continuing the example, yoe is 369 and doy 306, so mp is 10, d
    // is 1 and m is 1.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the previous March, hence the extra 1:
    // 369 + 1600 + 1 = 1970.
    t.year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    return t;
}

bool IniGetValue(std::string_view text, std::string_view section, std::string_view key, char* out,
                 size_t outSize) noexcept
{
    bool inSection = false;
    bool found = false;
    ForEachLine(text, [&](const IniLine& line, size_t) {
        // ForEachLine cannot be stopped early, so this skips the remaining lines and the first
        // match wins.
        if (found)
            return;
        if (line.isHeader) {
            inSection = SameNoCase(line.name, section);
            return;
        }
        if (inSection && line.isEntry && SameNoCase(line.name, key)) {
            found = true;
            // A size of 0 only asks whether the key exists; it must leave before outSize - 1 wraps
            // around.
            if (outSize == 0)
                return;
            const size_t n = line.value.size() < outSize - 1 ? line.value.size() : outSize - 1;
            for (size_t i = 0; i < n; ++i)
                out[i] = line.value[i];
            out[n] = '\0';
        }
    });
    return found;
}

// The text is read while out is being filled, so the two must not overlap. More than 16 pairs also
// gives -1.
long IniSetValues(std::string_view text, std::string_view section, const IniPair* pairs, size_t count,
                  char* out, size_t outCapacity) noexcept
{
    constexpr size_t kMaxPairs = 16;
    if (count > kMaxPairs)
        return -1;
    bool written[kMaxPairs] = {};
    // A single CRLF anywhere makes the new lines end in CRLF; kept lines carry their own "\r" in
    // raw.
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    const std::string_view eol = crlf ? std::string_view("\r\n") : std::string_view("\n");
    OutText o(out, outCapacity);
    bool inSection = false;
    bool sectionSeen = false;

    auto addMissing = [&]() noexcept {
        for (size_t i = 0; i < count; ++i) {
            if (written[i])
                continue;
            if (o.Last() != '\n')
                o.Add(eol);
            o.Add(pairs[i].key);
            o.Add("=");
            o.Add(pairs[i].value);
            o.Add(eol);
            written[i] = true;
        }
    };

    ForEachLine(text, [&](const IniLine& line, size_t) {
        if (line.isHeader) {
            // Must run before the header line is copied, so the missing keys land in the section
            // that is ending. If the section appears twice, they go into the first one, and their
            // lines in the second are dropped as duplicates.
            if (inSection)
                addMissing();
            inSection = SameNoCase(line.name, section);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && line.isEntry) {
            for (size_t i = 0; i < count; ++i) {
                if (!SameNoCase(line.name, pairs[i].key))
                    continue;
                if (written[i])
                    return; // a duplicate of a key already set: drop it so one value remains
                o.Add(pairs[i].key);
                o.Add("=");
                o.Add(pairs[i].value);
                o.Add(eol);
                written[i] = true;
                return;
            }
        }
        o.Add(line.raw);
        o.Add("\n");
    });
    // The loop re-adds "\n" after the last line even when the text did not end with one; that is
    // harmless for readers and keeps the code simple.
    if (inSection) {
        // The text ended inside the section, so no later header triggered this.
        addMissing();
    } else if (!sectionSeen) {
        if (o.Last() != '\n')
            o.Add(eol);
        o.Add("[");
        o.Add(section);
        o.Add("]");
        o.Add(eol);
        addMissing();
    }
    // On -1, out holds a partial text. On success it is not zero-terminated, so the length must be
    // used.
    return o.Result();
}

} // namespace palaver::signalsafe
