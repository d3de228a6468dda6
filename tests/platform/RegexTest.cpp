/*
 * Checks the pattern wrapper: compiling, finding matches with their captures, replacing, and
 * escaping literal text. A bad pattern gives an empty optional, and a search that breaks off
 * reports Error, which callers can tell from a plain non-match. A compiled pattern can be shared
 * by threads as long as each brings its own list of matches.
 */
#include "Regex.h"

#include <gtest/gtest.h>
#include <thread>

using namespace palaver;

TEST(Regex, CapturesAndFindAll)
{
    // caseless lets the pattern match <A HREF=, and dotAll lets .*? cross the line break in
    // "one\n". Being lazy, it stops at the first </a>.
    auto re = Regex::Compile("<a href=\"([^\"]+)\">(.*?)</a>", {.caseless = true, .dotAll = true});
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->CaptureCount(), 2u);
    const std::string page = "x<A HREF=\"/t/1\">one\n</a> y <a href=\"/t/2\">\xE4\xB8\xAD</a>";
    std::vector<RegexMatch> matches;
    ASSERT_TRUE(re->FindAll(page, matches));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].Str(1), "/t/1");
    EXPECT_EQ(matches[0].Str(2), "one\n");
    EXPECT_EQ(matches[1].Str(2), "\xE4\xB8\xAD");
}

TEST(Regex, BadPatternIsAnErrorNotACrash)
{
    std::string error;
    EXPECT_FALSE(Regex::Compile("(unclosed", {}, &error).has_value());
    EXPECT_NE(error.find("offset"), std::string::npos) << error;
}

TEST(Regex, InvalidUtf8SubjectAndRunawayPatternsFailCleanly)
{
    auto re = Regex::Compile("a");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->Search("\xFF" "a"), RegexResult::Error);
    auto bytes = Regex::Compile("a", {.utf = false});
    EXPECT_EQ(bytes->Search("\xFF" "a"), RegexResult::Match) << "byte mode takes any bytes";

    // Catastrophic backtracking hits the match limit instead of hanging.
    auto evil = Regex::Compile("(a+)+$", {.jit = false, .matchLimit = 100000});
    ASSERT_TRUE(evil);
    // The final ! keeps $ from matching, so the pattern tries the 2^39 ways to split 40 letters
    // into groups, far more than the limit allows.
    EXPECT_EQ(evil->Search(std::string(40, 'a') + "!"), RegexResult::Error);
}

TEST(Regex, ReplaceAndEscape)
{
    auto re = Regex::Compile("(\\d+)");
    EXPECT_EQ(re->Replace("a1b22", "<$1>").value_or(""), "a<1>b<22>");
    // With false only the first match is replaced, so 22 stays.
    EXPECT_EQ(re->Replace("a1b22", "#", false).value_or(""), "a#b22");
    const std::string literal = "a.b*c(d)[e]";
    auto exact = Regex::Compile(RegexEscape(literal));
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->Contains("xx" + literal));
    EXPECT_FALSE(exact->Contains("aXb*c(d)[e]"));
}

TEST(Regex, OnePatternServesManyThreads)
{
    auto re = Regex::Compile("<td>(\\d+)</td>", {.caseless = true, .dotAll = true});
    ASSERT_TRUE(re);
    std::string page;
    for (int i = 0; i < 2000; ++i)
        page += "<td>" + std::to_string(i) + "</td>";
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            std::vector<RegexMatch> m;
            // The size is checked first, so m[1999] is known to exist.
            if (re->FindAll(page, m) && m.size() == 2000 && m[1999].Str(1) == "1999")
                ++good;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good, 6);
}
