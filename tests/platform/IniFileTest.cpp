/*
 * Checks settings text that is parsed or built key by key, changed, and written back to a string
 * or a file. Section and key names are found whatever their case, while the text written out keeps
 * the spelling, order and comments it came with.
 */
#include "FixtureServer.h"
#include "IniFile.h"

#include "FileUtil.h"

#include <gtest/gtest.h>

using namespace palaver;

TEST(IniFile, LookupIgnoresCaseAndKeepsValuesRaw)
{
    IniFile ini;
    // Blanks around a key are dropped but those in the value stay. Only the first = separates, so
    // x=1=2 gives "1=2".
    ini.Parse("; leading comment\r\n[Crash]\r\nLog File = C:\\a b\\c.log \r\nCount=3\r\n[other]\r\nx=1=2\r\n");
    EXPECT_EQ(ini.Get("crash", "LOG FILE").value_or("<none>"), " C:\\a b\\c.log ");
    EXPECT_EQ(ini.GetInt("CRASH", "count", -1), 3);
    EXPECT_EQ(ini.Get("Other", "x").value_or("<none>"), "1=2");
    EXPECT_FALSE(ini.Get("crash", "missing").has_value());
    EXPECT_FALSE(ini.Get("nosuch", "x").has_value());
    EXPECT_EQ(ini.GetInt("crash", "Log File", -1), -1) << "no digits: the fallback";
}

TEST(IniFile, SetKeepsOtherKeysSectionsAndComments)
{
    const std::string original = "; keep me\r\n[A]\r\nk1=v1\r\nk2=v2\r\n\r\n[B]\r\nz=9\r\n";
    IniFile ini;
    ini.Parse(original);
    ini.Set("a", "K2", "changed");
    // The new key goes behind k2, ahead of the blank line that ends the section.
    ini.Set("A", "k3", "new");
    ini.Set("C", "c", "3");
    EXPECT_EQ(ini.Serialize(), "; keep me\r\n[A]\r\nk1=v1\r\nk2=changed\r\nk3=new\r\n\r\n[B]\r\nz=9\r\n[C]\r\nc=3\r\n");
    EXPECT_TRUE(ini.Remove("b", "Z"));
    EXPECT_FALSE(ini.Remove("b", "z"));
    EXPECT_EQ(ini.Keys("b").size(), 0u);
    // B is still listed although its only key is gone.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(IniFile, SaveAndLoadRoundTripOnDisk)
{
    test::TempDir dir;
    const std::string path = dir / "CrashConfig.ini";
    IniFile ini;
    ini.Set("Report", "Program Path", "/opt/x y/prog");
    ini.Set("Report", "Restart", "1");
    ASSERT_TRUE(ini.Save(path, 0600));
    IniFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.Get("report", "program path").value_or(""), "/opt/x y/prog");
    EXPECT_EQ(again.GetInt("report", "restart"), 1);
    EXPECT_FALSE(IniFile().Load(dir / "missing.ini"));
}
