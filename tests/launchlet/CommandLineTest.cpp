/*
 * Runs ParseLaunchletArgs over a table of argument lists and compares the three option strings,
 * and the walk root worked out from them, with what each row expects. An option that is absent or
 * has no value is expected as an empty string, so the rows can't tell those two cases apart.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace palaver;

TEST(LaunchletArgs, ReadsOptionsFromArguments)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string insDir, relaDir, stageDir;
    };
    const std::vector<Row> rows = {
        {"separate values", {"--InsDir", "/opt/p", "--RelaDir", "@D@"}, "/opt/p", "@D@", ""},
        {"inline values", {"--RelaDir=@D@", "--InsDir=/opt/p"}, "/opt/p", "@D@", ""},
        {"folder holding dashes kept whole", {"--InsDir", "/opt/my--app --x", "--RelaDir", "a--b"},
         "/opt/my--app --x", "a--b", ""},
        {"blanks trimmed", {"--InsDir", " \t/opt/p \r\n"}, "/opt/p", "", ""},
        {"quotes inside a value kept", {"--InsDir", "/opt/\"q\""}, "/opt/\"q\"", "", ""},
        {"option without value", {"--InsDir"}, "", "", ""},
        {"option followed by option", {"--InsDir", "--RelaDir", "@D@"}, "", "@D@", ""},
        {"later overrides earlier", {"--InsDir", "/a", "--InsDir", "/b"}, "/b", "", ""},
        {"unknown arguments ignored", {"-v", "stray", "--InsDirX", "/x", "--RelaDir", "@"}, "", "@", ""},
        {"stage folder", {"--InsDir", "/usr/share/p", "--StageDir", "/tmp/d/usr/share/p"}, "/usr/share/p", "",
         "/tmp/d/usr/share/p"},
        {"nothing", {}, "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LaunchletOptions options = ParseLaunchletArgs(row.args);
        EXPECT_EQ(options.strInsDir, row.insDir);
        EXPECT_EQ(options.strRelaDir, row.relaDir);
        EXPECT_EQ(options.strStageDir, row.stageDir);
        // The stage folder wins when it is set: the "stage folder" row expects /tmp/d/usr/share/p,
        // the others their insDir, which may be empty.
        EXPECT_EQ(options.WalkRoot(), row.stageDir.empty() ? row.insDir : row.stageDir);
    }
}
