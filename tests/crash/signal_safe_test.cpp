/*
 * Checks the helpers against independent references: rewritten INI text is parsed back through
 * IniFile, dates are compared with gmtime_r, number formatting with snprintf, and the bytes that
 * reach a file with a string built alongside. The helpers work in storage the caller hands over,
 * so the tests also look at what happens when it is small. The memory test builds its own
 * unreadable page, where a plain read would end the test program.
 */
#include "SignalSafe.h"
#include "FixtureServer.h"
#include "IniFile.h"
#include "TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace palaver;
using palaver::test::TempDir;
using namespace palaver::signalsafe;

namespace {

// Edits the "Crash Info" section of text in a buffer of capacity bytes. A negative result becomes
// the marker "<too small>", so a test can compare one string for both outcomes.
std::string SetValues(const std::string& text, const std::vector<IniPair>& pairs, size_t capacity = 4096)
{
    std::string out(capacity, '\0');
    const long n = IniSetValues(text, "Crash Info", pairs.data(), pairs.size(), out.data(), out.size());
    if (n < 0)
        return "<too small>";
    // The result is the length of the new text. Without this cut the string would keep its zero
    // bytes up to capacity and no comparison would match.
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(SignalSafeIni, SettingKeysKeepsEveryOtherLineAndReadsBackThroughIniFile)
{
    // The rows vary where the section stands and how it ends. In the row without a final newline,
    // a key appended carelessly would be glued to "/x" and change the value of Log Path.
    struct Row
    {
        const char* name;
        std::string before;
    } rows[] = {
        {"empty file", ""},
        {"other section only", "[Mailer]\nTo=a@b\n"},
        {"section last, no final newline", "[Mailer]\nTo=a@b\n[Crash Info]\nLog Path=/x"},
        {"keys present in other case", "[crash info]\nlog file=old.log\nDUMP FILE=old.dmp\n; note\nCashExe Path=/old\n"},
        {"section in the middle", "[A]\nk=1\n[Crash Info]\nDump Path=\n[B]\nk=2\n"},
        {"CRLF file", "[Crash Info]\r\nLog File=old\r\n[B]\r\nk=2\r\n"},
        {"duplicate key", "[Crash Info]\nLog File=a\nLog File=b\n"},
    };
    const std::vector<IniPair> pairs = {{"CashExe Path", "/opt/p/palaverdesk"}, {"Log File", "ERRORLOG 1.log"},
                                        {"Dump File", "CRASH 1.dmp"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string after = SetValues(row.before, pairs);
        IniFile before, result;
        before.Parse(row.before);
        result.Parse(after);
        EXPECT_EQ(result.GetString("Crash Info", "CashExe Path"), "/opt/p/palaverdesk") << after;
        EXPECT_EQ(result.GetString("Crash Info", "Log File"), "ERRORLOG 1.log") << after;
        EXPECT_EQ(result.GetString("Crash Info", "Dump File"), "CRASH 1.dmp") << after;
        // Every other key of every section survives with its value.
        for (const auto& section : before.Sections()) {
            for (const auto& key : before.Keys(section)) {
                // These three keys are meant to change, so they are left out of the comparison.
                // Case is ignored because one row spells them "log file" and "DUMP FILE".
                if (EqualsNoCase(section, "Crash Info") &&
                    (EqualsNoCase(key, "CashExe Path") || EqualsNoCase(key, "Log File") ||
                     EqualsNoCase(key, "Dump File")))
                    continue;
                EXPECT_EQ(result.Get(section, key), before.Get(section, key)) << section << "/" << key << "\n" << after;
            }
        }
        // Each key appears once in the output.
        size_t count = 0;
        // The text is lowered so that any spelling of the key counts, and ++pos moves the search
        // past the last hit. The duplicate row goes in with two such lines and must come out with
        // one.
        for (size_t pos = 0; (pos = ToLower(after).find("log file=", pos)) != std::string::npos; ++pos)
            ++count;
        EXPECT_EQ(count, 1u) << after;
        // A comment line is not a key, so the loop over Keys cannot notice its loss; the raw text
        // is searched instead.
        if (row.before.find("; note") != std::string::npos) {
            EXPECT_NE(after.find("; note\n"), std::string::npos) << after;
        }
    }
}

TEST(SignalSafeIni, TooSmallOutputFailsInsteadOfCutting)
{
    const std::vector<IniPair> pairs = {{"Log File", "ERRORLOG 20100101 000000.log"}};
    // The input alone is 27 bytes, so a capacity of 20 cannot hold the result even before the new
    // key is added.
    EXPECT_EQ(SetValues("[Crash Info]\nLog Path=/tmp\n", pairs, 20), "<too small>");
}

TEST(SignalSafeIni, GetValueFindsTheKeyOfTheRightSection)
{
    // The wanted line is indented, lower case, has a space before the equals sign and ends in
    // CRLF. None of that may reach the value, and the same key in the earlier section must not
    // win.
    const std::string text = "[Other]\nLog Path=/wrong\n[Crash Info]\n  log path =/right/place\r\nDump Path=\n";
    char out[64];
    ASSERT_TRUE(IniGetValue(text, "Crash Info", "Log Path", out, sizeof out));
    EXPECT_STREQ(out, "/right/place");
    ASSERT_TRUE(IniGetValue(text, "crash info", "Dump Path", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(IniGetValue(text, "Crash Info", "Missing", out, sizeof out));
    // Reading differs from writing here: a value that does not fit is cut and the call still
    // succeeds. Five bytes hold four characters and the terminator, so "/right/place" gives
    // "/rig".
    char tiny[5];
    ASSERT_TRUE(IniGetValue(text, "Crash Info", "Log Path", tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "/rig");
}

TEST(SignalSafeTime, CivilDatesAgreeWithTheCLibrary)
{
    // Every day from 1969 to 2101 at varying times of day, including leap days and century years.
    for (long long t = -86400LL * 366; t < 4133980800LL; t += 86400LL * 7 + 3601) {
        // The step of 7 days and 3601 seconds moves the clock time on by an hour and a second each
        // pass. The first values are negative, where division rounding toward zero would pick the
        // wrong day.
        const time_t tt = static_cast<time_t>(t);
        tm ref{};
        ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
        const CivilTime c = CivilFromEpoch(t);
        // tm counts years from 1900 and months from 0, while CivilTime holds the full year and
        // months from 1.
        ASSERT_EQ(c.year, ref.tm_year + 1900) << t;
        ASSERT_EQ(c.month, ref.tm_mon + 1) << t;
        ASSERT_EQ(c.day, ref.tm_mday) << t;
        ASSERT_EQ(c.hour, ref.tm_hour) << t;
        ASSERT_EQ(c.minute, ref.tm_min) << t;
        ASSERT_EQ(c.second, ref.tm_sec) << t;
    }
}

TEST(SignalSafeText, NumbersFormatLikePrintf)
{
    struct Row
    {
        // The width is a minimum, so 123456789 with width 3 is not cut. The lowest long long is
        // written as a subtraction because its positive counterpart does not fit the type.
        long long value;
        int width;
    } rows[] = {{0, 0}, {7, 2}, {-5, 4}, {123456789, 3}, {-9223372036854775807LL - 1, 0}, {42, 10}};
    for (const auto& row : rows) {
        char storage[64];
        TextBuffer dec(storage, sizeof storage);
        // For -5 with width 4 the line reads "-005|fffffffb|-5  |": zeros go after the sign, the
        // hex part is masked to 32 bits, and the left-aligned part is padded with spaces.
        dec.Dec(row.value, row.width, '0').Add('|').Hex(static_cast<unsigned long long>(row.value) & 0xFFFFFFFF, row.width)
            .Add('|').DecLeft(row.value, row.width).Add('|');
        char expected[128];
        std::snprintf(expected, sizeof expected, "%0*lld|%0*llx|%-*lld|", row.width, row.value, row.width,
                      static_cast<unsigned long long>(row.value) & 0xFFFFFFFF, row.width, row.value);
        EXPECT_EQ(std::string(dec.View()), expected) << row.value;
    }
}

TEST(SignalSafeText, AttachedFileReceivesEverythingInOrderWithLimitedPending)
{
    TempDir tmp;
    const std::string path = tmp / "out.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        // The pieces add up to more than 100,000 bytes, so they fit through these 8192 only if the
        // buffer writes to the file while it is being filled.
        char storage[7168 + 1024];
        TextBuffer b(storage, sizeof storage, fd, 7168);
        for (int i = 0; i < 3000; ++i) {
            const std::string piece = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x') + "\r\n";
            b.Add(piece);
            expected += piece;
            ASSERT_LE(b.Size(), sizeof storage);
        }
        // One piece larger than the 1024 bytes between the pending limit of 7168 and the end of
        // the storage.
        b.Add(std::string(5000, 'y'));
        expected += std::string(5000, 'y');
        EXPECT_FALSE(b.Overflowed());
        EXPECT_TRUE(b.Flush());
    }
    ::close(fd);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        got.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(got, expected);
}

TEST(SignalSafeMemory, UnreadableMemoryGivesAShortCountInsteadOfAFault)
{
    const long page = sysconf(_SC_PAGESIZE);
    char* region = static_cast<char*>(mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    std::memset(region, 'a', static_cast<size_t>(page) * 2);
    // The fill has to come before this call, since the second page cannot be written afterwards.
    ASSERT_EQ(mprotect(region + page, static_cast<size_t>(page), PROT_NONE), 0);
    char out[64];
    // The read starts 10 bytes before the closed page and asks for 64, so only 10 can be
    // delivered.
    EXPECT_EQ(ReadOwnMemory(reinterpret_cast<uintptr_t>(region + page - 10), out, sizeof out), 10u);
    EXPECT_EQ(std::string(out, 10), std::string(10, 'a'));
    EXPECT_EQ(ReadOwnMemory(0, out, 16), 0u);
    munmap(region, static_cast<size_t>(page) * 2);
}

} // namespace
