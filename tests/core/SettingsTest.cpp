/*
 * Runs SettingsStore against real temporary folders and checks both its getters and the bytes of
 * config.xml and reply.xml. Loading and saving are explicit calls, so a round trip here is set,
 * save, then a second store on the same folder that loads. Settings and reply history have
 * separate files and separate load and save calls. The store's second constructor argument is the
 * cache folder used when no path is held. The write failure count, its notifier and the main
 * window sink are reached through free functions and outlive a test, so the tests that change them
 * put them back at the end.
 */
#include "Settings.h"

#include "Charset.h"
#include "FileUser.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "FullDisk.h"
#include "Messages.h"
#include "MessageSink.h"
#include "WriteFailures.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace palaver;
namespace fs = std::filesystem;

namespace {

// Writes a config.xml (given as UTF-8, stored as GBK like the program writes it) and loads it.
struct LoadedStore
{
    // Must stay above store: members are initialised in declaration order and store's initialiser
    // reads dir. Destruction runs the other way, so the store is gone before its folder.
    test::TempDir dir;
    SettingsStore store{dir / "config", "/default/cache/"};

    explicit LoadedStore(const std::string& xmlUtf8)
    {
        // The config folder does not exist yet, and the write has to succeed all the same.
        // EXPECT_TRUE is used because the ASSERT form contains a return that a constructor does
        // not allow, so after a failed write the load still runs.
        EXPECT_TRUE(WriteFileAtomic(dir / "config/config.xml", Utf8ToGbk(xmlUtf8), 0644, true));
        store.LoadSettings();
    }
};

// Puts the body inside a root element without escaping or converting it, so callers can pass
// markup and raw bytes alike. The declaration promises gb2312, so the result has to reach the disk
// as GBK: LoadedStore converts it, while tests with ready-made bytes write it as it is.
std::string Wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Boardwise>" + body + "</Boardwise>\n";
}

} // namespace

TEST(Settings, DefaultsWithoutAFile)
{
    test::TempDir dir;
    SettingsStore store(dir / "config", "/home/u/cache/");
    store.LoadSettings();
    EXPECT_TRUE(store.GetActivateNewWnd());
    EXPECT_TRUE(store.GetCloseTips());
    EXPECT_FALSE(store.GetAllPreload());
    EXPECT_EQ(store.GetTopicNum(), 36);
    EXPECT_EQ(store.GetRefreshTime(), 5);
    EXPECT_EQ(store.GetCacheLength(), 500);
    EXPECT_EQ(store.GetCachePath(), "/home/u/cache/");
    EXPECT_TRUE(store.GetViewType());
    EXPECT_TRUE(store.GetReplyTemplates().empty());
    // Has to come before the save below, which creates the folder.
    EXPECT_FALSE(fs::exists(dir / "config")) << "loading creates nothing";

    // The first save creates config/ and writes every section.
    ASSERT_TRUE(store.SaveSettings());
    // A file that cannot be read becomes an empty text here, so the searches below fail with a
    // message instead of reading an empty optional.
    const std::string xml = ReadFileBytes(dir / "config/config.xml").value_or("");
    // Each name is matched with just enough of what follows it: sections with attributes end in a
    // space, display has none and closes itself, and "<reply" fits the element whether it is empty
    // or has children.
    for (const char* section : {"<global ", "<topic ", "<display/>", "<reply", "<download ", "<tool ", "<network "})
        EXPECT_NE(xml.find(section), std::string::npos) << section;
}

TEST(Settings, SavedFileMatchesTheGoldenLayoutInGbk)
{
    test::TempDir dir;
    SettingsStore store(dir / "config", "/c/");
    store.SetCloseTips(false);
    store.SetSameTabOpen(true);
    store.SetTopicNumText("50");
    // The empty middle text is dropped by the setter, so the expected file has two words elements.
    // The last one carries characters that XML must escape.
    store.SetReplyTemplates({"\xE9\xA1\xB6", "", "thanks & <ok>"}); // 顶
    // The ids go in as 7, 3 and are expected in the file as 3, 7, in ascending order.
    store.SetAutoReplyMap({{7, {true, "\xE5\xA5\xBD"}}, {3, {false, ""}}}); // 好
    // Given without a closing slash; the setter adds one, which the expected path shows.
    store.SetCachePath("/data/\xE7\xBC\x93\xE5\xAD\x98"); // 缓存
    store.SetProxyEnabled(true);
    store.SetProxyAddr("10.0.0.1");
    store.SetProxyPort("8080");
    store.SetProxyUser("me");
    ASSERT_TRUE(store.SaveSettings());

    const std::string gbk = ReadFileBytes(dir / "config/config.xml").value_or("");
    // Compared byte for byte, so attribute order, four-space indentation, escaping and the last
    // line break are all part of the format. Chinese text is expected as GBK: the three UTF-8
    // bytes E9 A1 B6 become the two bytes B6 A5. The password attribute is written even when it is
    // empty.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
        "<Boardwise>\n"
        "    <global bActivateNewWnd=\"true\" bCloseTips=\"false\" bActivatePreDownload=\"false\" "
        "bAllPreload=\"false\" bSameTabOpen=\"true\" bFullScreen=\"false\"/>\n"
        "    <topic nMixClickNum=\"0\" nMixReplyNum=\"0\" nTopicNum=\"50\" refreshTime=\"5\"/>\n"
        "    <display/>\n"
        "    <reply>\n"
        "        <words str=\"\xB6\xA5\"/>\n"
        "        <words str=\"thanks &amp; &lt;ok&gt;\"/>\n"
        "        <autoReply bbsID=\"3\" bAutoReply=\"false\" replyContent=\"\"/>\n"
        "        <autoReply bbsID=\"7\" bAutoReply=\"true\" replyContent=\"\xBA\xC3\"/>\n"
        "    </reply>\n"
        "    <download nCacheLength=\"500\" bNoCacheWarning=\"false\" path=\"/data/\xBB\xBA\xB4\xE6/\"/>\n"
        "    <tool view_type=\"true\" topic_text=\"true\" topic_image=\"true\" topic_sign=\"true\"/>\n"
        "    <network bProxy=\"true\" addr=\"10.0.0.1\" port=\"8080\" user=\"me\" protectedPassword=\"\"/>\n"
        "</Boardwise>\n";
    EXPECT_EQ(gbk, expected);

    // The different default folder shows that the path read below comes from the file and not from
    // the constructor.
    SettingsStore again(dir / "config", "/other/");
    again.LoadSettings();
    EXPECT_EQ(again.GetReplyTemplates(), (std::vector<std::string>{"\xE9\xA1\xB6", "thanks & <ok>"}));
    EXPECT_EQ(again.GetAutoReplyContent(7), "\xE5\xA5\xBD");
    EXPECT_TRUE(again.IsAutoReplyEnabled(7));
    EXPECT_EQ(again.GetCachePath(), "/data/\xE7\xBC\x93\xE5\xAD\x98/");
    EXPECT_FALSE(again.GetCloseTips());
    EXPECT_EQ(again.GetTopicNum(), 50);
}

// Each row gives the inside of the root element and a check on the store that loaded it. The rows
// fix how absent, empty and malformed values are read, which differs from one setting to the next.
TEST(Settings, LoadRulesTable)
{
    struct Row
    {
        const char* name;
        std::string body;
        // Takes the store as const, so a check can only read what the load left.
        std::function<void(const SettingsStore&)> check;
    };
    const Row rows[] = {
        {"global without bCloseTips turns confirmation off", "<global bActivateNewWnd=\"true\"/>",
         [](const SettingsStore& s) {
             // The value starts out true, but once the section is there an absent attribute reads
             // as false. The next row has no global section at all, and there the true stays.
             EXPECT_FALSE(s.GetCloseTips());
             EXPECT_TRUE(s.GetActivateNewWnd());
         }},
        {"no global section keeps confirmation on", "<topic/>",
         [](const SettingsStore& s) { EXPECT_TRUE(s.GetCloseTips()); }},
        {"booleans are exactly \"true\"", "<global bCloseTips=\"TRUE\" bFullScreen=\" true\"/><tool view_type=\"1\"/>",
         [](const SettingsStore& s) {
             // The comparison neither ignores case nor trims: "TRUE", " true" and "1" are all
             // false.
             EXPECT_FALSE(s.GetCloseTips());
             EXPECT_FALSE(s.GetFullScreen());
             EXPECT_FALSE(s.GetViewType());
         }},
        {"nTopicNum 0 or text gives 36 but keeps the text", "<topic nTopicNum=\"abc\" refreshTime=\" 12x\"/>",
         [](const SettingsStore& s) {
             // The text and the number are held apart. "abc" gives no usable number, so the number
             // getter answers 36 while the text getter still returns "abc". In " 12x" the leading
             // space is skipped and reading stops at the x, which leaves 12.
             EXPECT_EQ(s.GetTopicNum(), 36);
             EXPECT_EQ(s.GetTopicNumText(), "abc");
             EXPECT_EQ(s.GetRefreshTime(), 12);
         }},
        {"empty topic values keep the defaults", "<topic nMixClickNum=\"\" nTopicNum=\"0\"/>",
         [](const SettingsStore& s) {
             // An empty attribute leaves the default text "0" in place. The "0" for nTopicNum is a
             // real value, but the number getter answers 36 for it.
             EXPECT_EQ(s.GetMixClickNumText(), "0");
             EXPECT_EQ(s.GetTopicNum(), 36);
         }},
        {"empty path: the cache is in the default folder", "<download nCacheLength=\"800\" path=\"\"/>",
         [](const SettingsStore& s) {
             // An empty path in the file replaces the default given to the constructor, so
             // GetCachePath returns nothing. Code that needs a usable folder has to ask
             // GetCacheFolder, which falls back to the default.
             EXPECT_EQ(s.GetCachePath(), "");
             EXPECT_EQ(s.GetCacheFolder(), "/default/cache/");
             EXPECT_EQ(s.GetCacheLength(), 800);
         }},
        {"no path attribute: the cache is in the default folder", "<download nCacheLength=\"800\"/>",
         [](const SettingsStore& s) { EXPECT_EQ(s.GetCacheFolder(), "/default/cache/"); }},
        {"cache length empty, 0 or text reads as 500", "<download nCacheLength=\"x\" path=\"/p\"/>",
         [](const SettingsStore& s) {
             // The text "x" holds no number, so the length falls back to 500. The load leaves the
             // path as written, and GetCacheFolder supplies the closing slash on the way out,
             // unlike SetCachePath, which stores it.
             EXPECT_EQ(s.GetCacheLength(), 500);
             EXPECT_EQ(s.GetCachePath(), "/p") << "no slash added on load";
             EXPECT_EQ(s.GetCacheFolder(), "/p/");
         }},
        {"duplicate, zero and non-numeric autoReply ids",
         "<reply><words str=\"a\"/><words/><autoReply bbsID=\"5\" bAutoReply=\"true\" replyContent=\"first\"/>"
         "<autoReply bbsID=\"5\" bAutoReply=\"false\" replyContent=\"second\"/><autoReply bbsID=\"0\"/>"
         "<autoReply bbsID=\"x\"/><autoReply bbsID=\"6\" bAutoReply=\"True\"/></reply>",
         [](const SettingsStore& s) {
             // A words element without str loads as an empty template, although SetReplyTemplates
             // would have dropped it.
             EXPECT_EQ(s.GetReplyTemplates(), (std::vector<std::string>{"a", ""})) << "empty entries load";
             // Five autoReply elements leave two entries. The first one for id 5 wins over the
             // second, ids "0" and "x" are refused, and id 6 is kept with its reply switched off.
             EXPECT_EQ(s.GetAutoReplyMap().size(), 2u);
             EXPECT_EQ(s.GetAutoReplyContent(5), "first");
             EXPECT_TRUE(s.IsAutoReplyEnabled(5));
             EXPECT_FALSE(s.IsAutoReplyEnabled(6)) << "capitalised True is false";
             EXPECT_FALSE(s.IsAutoReplyEnabled(99));
         }},
        {"clear-text password of an older version", "<network bProxy=\"true\" password=\"s3cret\"/>",
         [](const SettingsStore& s) {
             // The plain attribute counts when there is no seal. The next row has both, and there
             // a seal that does not open gives an empty password instead of falling back to the
             // plain "x".
             EXPECT_EQ(s.GetProxyPassword(), "s3cret");
             EXPECT_TRUE(s.GetProxyEnabled());
         }},
        {"a seal that does not open gives no password", "<network protectedPassword=\"AAAA\" password=\"x\"/>",
         [](const SettingsStore& s) { EXPECT_EQ(s.GetProxyPassword(), ""); }},
    };
    // Every row gets a LoadedStore of its own and with it a new folder, so neither a file nor a
    // copy set aside carries over to the next row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoadedStore loaded(Wrap(row.body));
        row.check(loaded.store);
    }
}

TEST(Settings, RootElementNameDoesNotMatter)
{
    // Passes a whole document instead of using Wrap, which would put the usual root element around
    // it.
    LoadedStore loaded("<?xml version=\"1.0\"?><Other><topic nTopicNum=\"12\"/></Other>");
    EXPECT_EQ(loaded.store.GetTopicNum(), 12);
}

TEST(Settings, UnparsableFileIsKeptAsideAndDefaultsLoad)
{
    // Also without Wrap: the damage is the unclosed global element and the cut end tag, and both
    // have to be the last thing in the file.
    LoadedStore loaded("<Boardwise><global bCloseTips=\"false\"></Boardwise");
    EXPECT_TRUE(loaded.store.GetCloseTips());
    EXPECT_TRUE(fs::exists(loaded.dir / "config/config.xml.bad"));
    // The file is moved and not copied, so a later save finds the name free and the damaged text
    // survives under the other name.
    EXPECT_FALSE(fs::exists(loaded.dir / "config/config.xml"));
    // The start-up box names the file, the reason and what was done; once.
    auto notice = loaded.store.TakeLoadNotice();
    // A fatal check, because the lines below look inside the notice.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->file, loaded.dir / "config/config.xml");
    EXPECT_NE(notice->action.find("config.xml.bad"), std::string::npos) << notice->action;
    // Taking the notice also clears it, so a second call has nothing to give.
    EXPECT_FALSE(loaded.store.TakeLoadNotice());

    // A second damaged file does not replace the copy kept first.
    ASSERT_TRUE(WriteFileAtomic(loaded.dir / "config/config.xml", "second <damaged"));
    loaded.store.LoadSettings();
    EXPECT_EQ(ReadFileBytes(loaded.dir / "config/config.xml.bad").value_or(""),
              Utf8ToGbk("<Boardwise><global bCloseTips=\"false\"></Boardwise"));
    // With config.xml.bad taken, the next damaged file gets a number after its name. The check
    // above shows that the first copy still holds its own bytes.
    EXPECT_EQ(ReadFileBytes(loaded.dir / "config/config.xml.bad.1").value_or(""), "second <damaged");
    ASSERT_TRUE(loaded.store.TakeLoadNotice());
    EXPECT_TRUE(loaded.store.SaveSettings()) << "the defaults are written once the damaged file is aside";
}

// Makes every save fail by putting a plain file where the folder should be, then separates what is
// counted from what the user is told.
TEST(Settings, FailedSaveIsReportedOnceAndKeepsTheFile)
{
    test::TempDir dir;
    // config/ is a file: nothing can be written inside it.
    ASSERT_TRUE(WriteFileAtomic(dir / "config", "not a folder"));
    // The count and the already-told state outlast a test. Without this, an earlier failure could
    // silence the notifier and raise the count.
    ResetWriteFailures();
    std::vector<std::string> told;
    // Holds a reference to the local list, so it must be removed before the test ends.
    SetWriteFailureNotifier([&told](UserDataKind kind, const std::string& text) {
        EXPECT_EQ(kind, UserDataKind::Settings);
        told.push_back(text);
    });
    SettingsStore store(dir / "config", "/default/cache/");
    EXPECT_FALSE(store.SaveSettings());
    EXPECT_FALSE(store.SaveSettings());
    SetWriteFailureNotifier({});
    // The two failed saves produce one message here, while the count below reaches 2.
    ASSERT_EQ(told.size(), 1u) << "once per kind, not once per write";
    EXPECT_NE(told[0].find(dir.Path()), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("Not a directory"), std::string::npos) << told[0];
    EXPECT_EQ(WriteFailureCount(UserDataKind::Settings), 2);
    // The failed saves must not remove or replace what blocks them.
    EXPECT_EQ(ReadFileBytes(dir / "config").value_or(""), "not a folder");
    ResetWriteFailures();
}

TEST(Settings, SavesThatFailedOnAFullDiskAreMadeOnceThereIsRoom)
{
    test::TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder beneath it still exists.
    test::FullDisk disk(dir / "config");
    // Mounting depends on the rights of the process that runs the tests. Without the mount the
    // saves would succeed and the checks would mean nothing, so the test is skipped instead of
    // failed.
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.Why() << "): no full disk to save on";
    ResetWriteFailures();
    SettingsStore store(dir / "config", "/default/cache/");
    EXPECT_FALSE(store.HasUnsaved());
    store.SetTopicNumText("55");
    store.AddReplyHistory("满盘时的回复");
    EXPECT_FALSE(store.SaveSettings());
    EXPECT_FALSE(store.SaveReplyHistory());
    // A failed save leaves its data marked as unsaved, and that mark is what SaveUnsaved works
    // from.
    EXPECT_TRUE(store.HasUnsaved());
    // A failed retry has to keep the mark too, otherwise the change would be lost once there is
    // room.
    EXPECT_FALSE(store.SaveUnsaved()) << "still full";
    EXPECT_TRUE(store.HasUnsaved());

    disk.MakeRoom();
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_FALSE(store.HasUnsaved());
    // A new store shares no memory with the first, so what it finds must have come from the disk.
    SettingsStore again(dir / "config", "/default/cache/");
    again.LoadSettings();
    again.LoadReplyHistory();
    EXPECT_EQ(again.GetTopicNumText(), "55");
    EXPECT_EQ(again.GetReplyHistory(), std::vector<std::string>{"满盘时的回复"});
    // Settings and reply history each failed once when saved directly and once more in the retry:
    // 2 + 2 = 4. Both files count under the same kind.
    EXPECT_EQ(WriteFailureCount(UserDataKind::Settings), 4) << "every failed write counted";
    ResetWriteFailures();
}

// Follows a clear-text password from an old file through a save: it is replaced by a seal, can be
// read back, and is sealed anew only when it changes.
TEST(Settings, PasswordIsStoredOnlySealed)
{
    LoadedStore loaded(Wrap("<network password=\"hunter2-clear\"/>"));
    ASSERT_TRUE(loaded.store.SaveSettings());
    const std::string xml = ReadFileBytes(loaded.dir / "config/config.xml").value_or("");
    EXPECT_EQ(xml.find("hunter2-clear"), std::string::npos);
    // The leading space makes this match the start of an attribute name.
    EXPECT_EQ(xml.find(" password="), std::string::npos);
    EXPECT_NE(xml.find("protectedPassword=\""), std::string::npos);
    const fs::path key = loaded.store.GetKeyFilePath();
    ASSERT_TRUE(fs::exists(key));
    // Compares the full set of permission bits, so any right for the group or for others fails the
    // test.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    SettingsStore again(loaded.dir / "config", "/");
    again.LoadSettings();
    EXPECT_EQ(again.GetProxyPassword(), "hunter2-clear");
    // An unchanged password keeps its seal, so saving again changes nothing; a new one is sealed anew.
    ASSERT_TRUE(again.SaveSettings());
    // Compares the whole file, so a password that was sealed again into different bytes would show
    // up here.
    EXPECT_EQ(ReadFileBytes(loaded.dir / "config/config.xml").value_or(""), xml);
    again.SetProxyPassword("changed");
    ASSERT_TRUE(again.SaveSettings());
    EXPECT_NE(ReadFileBytes(loaded.dir / "config/config.xml").value_or(""), xml);
    SettingsStore third(loaded.dir / "config", "/");
    third.LoadSettings();
    EXPECT_EQ(third.GetProxyPassword(), "changed");
}

TEST(Settings, ControlCharactersAndUnmappableTextKeepTheFileReadable)
{
    test::TempDir dir;
    SettingsStore store(dir / "config", "/");
    // Covers three kinds of text: control characters that XML 1.0 cannot carry even as references,
    // a line break that a parser would turn into a space if it stood bare in an attribute, and a
    // character outside GBK.
    store.SetReplyTemplates({"bell\x07 and \x01 here", "line1\nline2", "smile \xF0\x9F\x98\x80!"});
    ASSERT_TRUE(store.SaveSettings());
    SettingsStore again(dir / "config", "/");
    again.LoadSettings();
    // A copy set aside would mean that the saved file could not be parsed again.
    EXPECT_FALSE(fs::exists(dir / "config/config.xml.bad"));
    // The two control characters vanish and their neighbours stay, which leaves two spaces in a
    // row in "bell and  here". The line break and the emoji come back unchanged.
    EXPECT_EQ(again.GetReplyTemplates(),
              (std::vector<std::string>{"bell and  here", "line1\nline2", "smile \xF0\x9F\x98\x80!"}));
}

TEST(Settings, TextsGbkLacksSurviveASaveAndALoadWholeInAGbkFile)
{
    const std::string emoji = "\xF0\x9F\x98\x80";          // U+1F600
    // The literal "&#65;" is there to catch a reader that decodes twice: it must come back as
    // these five characters and not as "A".
    const std::string auto1 = "\xE5\xB7\xB2\xE9\x98\x85 " + emoji + " &#65; caf\xC3\xA9 \xE2\x82\xAC"; // 已阅, a literal "&#65;", é, €
    const std::string thai = "\xE0\xB8\x81";               // U+0E01
    test::TempDir dir;
    {
        // The inner block ends this store before the files are examined and loaded again.
        SettingsStore store(dir / "config", "/");
        store.SetReplyTemplates({emoji + thai});
        store.SetAutoReplyMap({{1, {true, auto1}}});
        store.SetCachePath("/data/" + emoji + "/");
        store.AddReplyHistory("\xE9\xA1\xB6" + emoji); // 顶
        ASSERT_TRUE(store.SaveSettings());
        ASSERT_TRUE(store.SaveReplyHistory());
    }
    // Still a GBK file: its Chinese as GBK bytes, what GBK lacks as character references, a
    // literal "&" escaped as ever.
    const std::string xml = ReadFileBytes(dir / "config/config.xml").value_or("");
    EXPECT_NE(xml.find("encoding=\"gb2312\""), std::string::npos);
    // U+1F600 is 128512 and the euro sign U+20AC is 8364 in decimal, so both appear as references.
    // The accented e has a GBK code, A8 A6, and stays as bytes. The typed ampersand becomes
    // "&amp;", which keeps "&amp;#65;" from being read as a reference.
    EXPECT_NE(xml.find("replyContent=\"\xD2\xD1\xD4\xC4 &#128512; &amp;#65; caf\xA8\xA6 &#8364;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("str=\"&#128512;&#3585;\""), std::string::npos) << xml;
    // The strict conversion gives no value for bytes that are not valid GBK, so this covers the
    // file as a whole and not just the texts searched for above.
    EXPECT_TRUE(GbkToUtf8Strict(xml).has_value()) << "every byte is GBK";
    EXPECT_NE(ReadFileBytes(dir / "config/reply.xml").value_or("").find("\xB6\xA5&#128512;"), std::string::npos);

    // A new start finds every text whole, and saving again writes the same file.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        SettingsStore store(dir / "config", "/");
        store.LoadSettings();
        store.LoadReplyHistory();
        EXPECT_EQ(store.GetAutoReplyContent(1), auto1);
        EXPECT_EQ(store.GetReplyTemplates(), std::vector<std::string>{emoji + thai});
        EXPECT_EQ(store.GetCachePath(), "/data/" + emoji + "/");
        EXPECT_EQ(store.GetReplyHistory(), std::vector<std::string>{"\xE9\xA1\xB6" + emoji});
        ASSERT_TRUE(store.SaveSettings());
        // The second round loads what the first one saved, so any drift from repeated escaping
        // would show up here.
        EXPECT_EQ(ReadFileBytes(dir / "config/config.xml").value_or(""), xml);
    }

    // Files of earlier versions: a "?" written for such a character stays "?"; references written
    // by hand (decimal or hexadecimal) are read.
    LoadedStore old(Wrap("<reply><autoReply bbsID=\"1\" bAutoReply=\"true\" replyContent=\"smile ?\"/>"
                         "<autoReply bbsID=\"2\" bAutoReply=\"true\" replyContent=\"&#x1F600;&#128512;\"/></reply>"));
    EXPECT_EQ(old.store.GetAutoReplyContent(1), "smile ?");
    // Hexadecimal 1F600 and decimal 128512 are the same character, so the text holds it twice.
    EXPECT_EQ(old.store.GetAutoReplyContent(2), emoji + emoji);
}

// Every text a store holds, in one comparable list.
std::vector<std::string> HeldTexts(const SettingsStore& s)
{
    // Takes the texts behind the numbers and not the numbers themselves, since two different texts
    // can read as the same number.
    std::vector<std::string> texts{s.GetMixClickNumText(), s.GetMixReplyNumText(), s.GetTopicNumText(),
                                   s.GetRefreshTimeText(), s.GetCacheLengthText(), s.GetCachePath(),
                                   s.GetProxyAddr(),       s.GetProxyPort(),       s.GetProxyUser()};
    // The prefixes keep templates and automatic replies apart, so a text that moved from one list
    // to the other does not compare as equal.
    for (const std::string& text : s.GetReplyTemplates())
        texts.push_back("template " + text);
    for (const auto& [id, info] : s.GetAutoReplyMap())
        texts.push_back("auto " + std::to_string(id) + " " + info.strReplyContent);
    return texts;
}

TEST(Settings, WhatALoadHoldsIsWhatTheNextStartFinds)
{
    // Files as found on disk (GBK bytes), with texts a save cannot write as they are.
    const std::pair<const char*, std::string> rows[] = {
        {"a control character as the whole of a number", "<topic nMixClickNum=\"\x10\" nMixReplyNum=\"\x01\x02\"/>"},
        {"control characters inside texts", "<topic nTopicNum=\"5\x1F" "0\"/><download path=\"/a\x7F/\"/>"
                                            "<reply><words str=\"\x07ok\"/></reply>"},
        {"a lone lead byte in a number", "<topic refreshTime=\"\xE7\"/>"},
        {"a lone lead byte after digits", "<topic nTopicNum=\"12\x81\"/><network addr=\"h\xFE\"/>"},
        {"references to characters and to no character",
         "<reply><words str=\"a&#xD800;b&#1114112;c&#1;d&#x1F600;&#65533;\"/></reply><network user=\"&#99999999999;\"/>"},
        {"GB2312 texts", "<reply><words str=\"\xB6\xA5\"/><autoReply bbsID=\"7\" bAutoReply=\"true\" replyContent=\"\xBA\xC3\"/>"
                         "</reply><download path=\"/data/\xBB\xBA\xB4\xE6/\"/>"},
    };
    // The rows hold raw bytes and references that no text can have: D800 is a surrogate and
    // 1114112 is one past the last code point, 10FFFF. The literal split after \x1F is needed
    // because a hexadecimal escape would otherwise take in the following 0 as well.
    for (const auto& [name, body] : rows) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        // Written directly and not through LoadedStore, whose conversion from UTF-8 would alter
        // these bytes.
        ASSERT_TRUE(WriteFileAtomic(dir / "config/config.xml",
                                    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Boardwise>" + body + "</Boardwise>\n",
                                    0644, true));
        SettingsStore first(dir / "config", "/");
        first.LoadSettings();
        ASSERT_TRUE(first.SaveSettings());
        const std::string firstFile = ReadFileBytes(dir / "config/config.xml").value_or("");
        SettingsStore second(dir / "config", "/");
        second.LoadSettings();
        // If a load held text that a save then had to clean, the running program and the next
        // start would disagree. Equal lists show that the cleaning already happens on load.
        EXPECT_EQ(HeldTexts(second), HeldTexts(first));
        EXPECT_EQ(second.GetMixClickNum(), first.GetMixClickNum());
        EXPECT_EQ(second.GetRefreshTime(), first.GetRefreshTime());
        ASSERT_TRUE(second.SaveSettings());
        // Saving what was loaded from a saved file must reproduce it exactly.
        EXPECT_EQ(ReadFileBytes(dir / "config/config.xml").value_or(""), firstFile);
    }

    // A number made of a control character alone is no number: the default stays.
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "config/config.xml", Wrap("<topic nMixClickNum=\"\x10\" refreshTime=\"\xE7\"/>"), 0644, true));
    SettingsStore store(dir / "config", "/");
    store.LoadSettings();
    // Once the control character is removed the attribute is empty, and an empty value leaves the
    // default text "0".
    EXPECT_EQ(store.GetMixClickNumText(), "0");
    // The single byte E7 begins a two-byte character that never ends. It is held as U+FFFD, in
    // UTF-8 the bytes EF BF BD.
    EXPECT_EQ(store.GetRefreshTimeText(), "\xEF\xBF\xBD") << "an undecodable byte is held as a save writes it";
}

TEST(Settings, ReplyHistoryRulesAndRoundTrip)
{
    test::TempDir dir;
    SettingsStore store(dir / "config", "/");
    store.AddReplyHistory("Z");
    store.AddReplyHistory("X");
    store.AddReplyHistory("Y");
    store.AddReplyHistory("X");
    // The newest text comes first and a repeated one moves to the front instead of appearing
    // twice: Z, X, Y, X gives X, Y, Z.
    EXPECT_EQ(store.GetReplyHistory(), (std::vector<std::string>{"X", "Y", "Z"}));
    store.AddReplyHistory("");
    EXPECT_EQ(store.GetReplyHistory().size(), 3u);

    store.ClearReplyHistory();
    for (int i = 1; i <= 12; ++i)
        store.AddReplyHistory("t" + std::to_string(i));
    const auto history = store.GetReplyHistory();
    // The list keeps 11 entries. Twelve were added, so the oldest, t1, has dropped out and t2 is
    // last.
    ASSERT_EQ(history.size(), 11u);
    EXPECT_EQ(history.front(), "t12");
    EXPECT_EQ(history.back(), "t2");

    // The list is already full, so this pushes out t2 and a full history goes through the file.
    store.AddReplyHistory("\xE8\xB0\xA2\xE8\xB0\xA2"); // 谢谢
    ASSERT_TRUE(store.SaveReplyHistory());
    const std::string xml = ReadFileBytes(dir / "config/reply.xml").value_or("");
    EXPECT_NE(xml.find("<reply_history>"), std::string::npos);
    EXPECT_NE(xml.find("\xD0\xBB\xD0\xBB"), std::string::npos) << "stored as GBK";
    SettingsStore again(dir / "config", "/");
    again.LoadReplyHistory();
    EXPECT_EQ(again.GetReplyHistory(), store.GetReplyHistory());
}

// A settings file that is there but cannot be read (another owner, no read permission) may be whole:
// the run uses the defaults, the start-up box names it with the reason, and no save of the run
// writes over it or moves it; the next start that can read it finds the user's settings.
TEST(Settings, UnreadableFilesAreToldAndNeverWrittenOver)
{
    test::TempDir dir;
    const fs::path config = dir / "config/config.xml";
    const fs::path reply = dir / "config/reply.xml";
    const std::string settings = Utf8ToGbk(Wrap("<topic nTopicNum=\"12\"/><download path=\"/mine/\"/>"));
    const std::string history = Utf8ToGbk(Wrap("<reply_history><words str=\"旧回复\"/></reply_history>"));
    ASSERT_TRUE(WriteFileAtomic(config, settings, 0644, true));
    ASSERT_TRUE(WriteFileAtomic(reply, history, 0644, true));
    fs::permissions(config, fs::perms::none);
    fs::permissions(reply, fs::perms::none);

    SettingsStore store(dir / "config", "/default/cache/");
    std::string why;
    // A process with root rights can read a file whatever its mode bits say, so the loads run
    // under the helper's file user. They fill the same store object that is checked afterwards.
    ASSERT_TRUE(test::RunAsFileUser(
        [&] {
            store.LoadSettings();
            store.LoadReplyHistory();
        },
        &why))
        << why;
    EXPECT_EQ(store.GetTopicNum(), 36) << "the defaults serve the run";
    EXPECT_EQ(store.GetCacheFolder(), "/default/cache/");
    auto notice = store.TakeLoadNotice();
    ASSERT_TRUE(notice);
    // Tells this case from a damaged file, which is set aside. Here the file stays where it is.
    EXPECT_TRUE(notice->bUnreadable);
    EXPECT_EQ(notice->file, config);
    EXPECT_NE(notice->reason.find("没有权限"), std::string::npos) << notice->reason;
    const std::string box = FileNoticeText(*notice);
    EXPECT_NE(box.find(config.string()), std::string::npos) << box;
    EXPECT_NE(box.find("默认设置"), std::string::npos) << box;

    // 选项 → 确定 and a reply sent: nothing is written, even by a process that could.
    store.SetTopicNumText("50");
    store.AddReplyHistory("新回复");
    // The failed load blocks later saves, because writing the defaults and the new value would
    // destroy settings that may be intact.
    EXPECT_FALSE(store.SaveSettings());
    EXPECT_FALSE(store.SaveReplyHistory());
    store.SaveUnsaved();
    // The rights are given back so that the test itself can read the files and compare them with
    // what it wrote.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(reply, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFileBytes(config).value_or(""), settings);
    EXPECT_EQ(ReadFileBytes(reply).value_or(""), history);
    EXPECT_FALSE(fs::exists(dir / "config/config.xml.bad"));
    EXPECT_FALSE(fs::exists(dir / "config/reply.xml.bad"));

    SettingsStore next(dir / "config", "/default/cache/");
    next.LoadSettings();
    next.LoadReplyHistory();
    EXPECT_EQ(next.GetTopicNum(), 12);
    EXPECT_EQ(next.GetCacheFolder(), "/mine/");
    EXPECT_EQ(next.GetReplyHistory(), std::vector<std::string>{"旧回复"});
    // A load that succeeds leaves nothing to report.
    EXPECT_FALSE(next.TakeLoadNotice());
}

TEST(Settings, UnreadableReplyHistoryIsKeptAside)
{
    test::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "config/reply.xml", "<Boardwise><reply_history>", 0644, true));
    SettingsStore store(dir / "config", "/");
    // Added before the load, to show that a file that fails to parse does not empty the history
    // already in memory.
    store.AddReplyHistory("kept");
    store.LoadReplyHistory();
    EXPECT_EQ(store.GetReplyHistory(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::exists(dir / "config/reply.xml.bad"));
}

TEST(Settings, SettersPostTheirMessagesToTheMainWindow)
{
    auto sink = std::make_shared<RecordingSink>();
    SetMainWindowSink(sink);
    test::TempDir dir;
    SettingsStore store(dir / "config", "/");

    // Posts one message for the whole list, and the empty text is dropped before storing.
    store.SetReplyTemplates({"X", "", "Y"});
    EXPECT_EQ(store.GetReplyTemplates(), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(sink->CountOf(WM_REPLY_TEMPLATES_CHANGED), 1u);

    store.SetAllPreload(true);
    store.SetAllPreload(true);
    // The second call with true changes nothing and is silent. After a switch to off and on again
    // the count reaches 2.
    EXPECT_EQ(sink->CountOf(WM_START_PREREAD), 1u) << "only the switch from off to on posts";
    store.SetAllPreload(false);
    store.SetAllPreload(true);
    EXPECT_EQ(sink->CountOf(WM_START_PREREAD), 2u);
    // Taken out once the counts are done, so the setters below and later tests do not post to it.
    SetMainWindowSink(nullptr);

    store.SetCachePath("/a/b");
    // A closing slash is added when there is none and is not doubled when there is one. An empty
    // path stays empty, since a lone slash would name the root folder.
    EXPECT_EQ(store.GetCachePath(), "/a/b/");
    store.SetCachePath("/a/b/");
    EXPECT_EQ(store.GetCachePath(), "/a/b/");
    store.SetCachePath("");
    EXPECT_EQ(store.GetCachePath(), "");
    store.DisableAutoReply(1); // no entry: nothing happens
    EXPECT_TRUE(store.GetAutoReplyMap().empty());
}

TEST(Settings, DateTextsComeFromTheStartUpDate)
{
    test::TempDir dir;
    SettingsStore store(dir / "config", "/");
    std::tm date{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 5 January 2026. January makes the
    // previous year differ from the month's own, and both month and day need a leading zero.
    date.tm_year = 2026 - 1900;
    date.tm_mon = 0;
    date.tm_mday = 5;
    store.InitDateStrings(date);
    EXPECT_EQ(store.GetCurrentYearText(), "2026");
    EXPECT_EQ(store.GetPreviousYearText(), "2025");
    EXPECT_EQ(store.GetCurrentMonthText(), "01");
    EXPECT_EQ(store.GetTodayText(), "2026-01-05");
}
