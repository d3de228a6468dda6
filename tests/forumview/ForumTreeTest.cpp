// The site tree as a model and as a file: reading the user's tree and the board configuration's
// markup, writing it back identical (hostile names included), the file's first start and its
// protection, board registration in the engine, cache names, login menu and login marks, and the
// tree as the page model its view sends.
#include "ForumBoards.h"
#include "ForumPageModel.h"
#include "ForumTestSupport.h"
#include "ForumTree.h"
#include "ForumTreeFile.h"
#include "ForumTreeSaver.h"
#include "WriteFailures.h"

#include "AsciiText.h"
#include "BoardDirectory.h"
#include "BoardEngine.h"
#include "FileUser.h"
#include "FileUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::SameTree;
using test::TempDir;
using test::TreeFileText;

// Path of the page file as the build stages it. It is a real file under PALAVER_STAGE_DIR, so
// these tests need a filled stage: the tree tests take its bytes with value(), which gives nothing
// back when the read failed. It serves both as the template for saving and as the source of a
// first start.
fs::path ShippedViewFile()
{
    return fs::path(PALAVER_STAGE_DIR) / "resource" / "forum_view.htm";
}

// Builds a node that belongs to no tree yet. The attributes are an ordered list of pairs and the
// kind of node is an ordinary "type" entry among them, so a test can leave it out or spell it
// differently. Append takes the node over and returns a plain pointer, under which further nodes
// can be hung.
std::unique_ptr<ForumNode> Node(std::vector<std::pair<std::string, std::string>> attrs, std::string text)
{
    auto node = std::make_unique<ForumNode>();
    node->attrs = std::move(attrs);
    node->strText = std::move(text);
    return node;
}

TEST(ForumTreeFile, SavedTreeLoadsBackIdenticalWhateverTheNamesHold)
{
    // Each entry aims at a different loss: closing tags that would end a caption or a list early,
    // quotes that would end an attribute, text that already looks like an entity and must not come
    // back decoded to a bare "&", and blanks or line breaks that trimming would drop. The empty
    // name checks that an empty caption stays an empty caption.
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "\"quoted\" & 'single' <b>bold</b>",
        "</option></options></widget><widget id=\"dd\">",
        "&amp; stays &lt;literal&gt; &#60; &unknown; & ;",
        "  spaces around  ",
        "中文 名称(登录者:假)",
        "line\nbreak\ttab",
        "",
    };
    const std::string shipped = ReadFileBytes(ShippedViewFile()).value();
    for (const std::string& name : hostile) {
        CForumTree tree;
        tree.Origin().SetAttr("boardid", "42");
        // The name goes into attribute values as well as into the caption, on every node below,
        // because the two places need different characters escaped. The kinds of node and both
        // lists take part, so no branch of the writer is tested with plain names alone.
        ForumNode* site = tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", "1"}, {"value", "http://h/" + name},
                                                           {"isLogin", "false"}},
                                                          name));
        ForumNode* group = tree.Append(*site, Node({{"type", "node"}, {"boardid", "5"}, {"name", name}}, name));
        tree.Append(*group, Node({{"type", "leaf"}, {"boardid", "6"}, {"value", name}, {"title", name}, {"preload", "yes"}},
                                 name));
        tree.Append(*site, Node({{"type", "loading"}, {"boardid", "7"}, {"isloaded", "no"}}, name));
        ForumNode* folder = tree.Append(tree.Links(), Node({{"type", "node"}, {"name", name}}, name));
        tree.Append(*folder, Node({{"type", "leaf"}, {"value", name}, {"title", name}}, name));

        const std::string text = SerializeForumTree(tree, shipped);
        std::string reason;
        auto loaded = ParseForumTree(text, &reason);
        ASSERT_TRUE(loaded) << "name [" << name << "]: " << reason;
        std::string why;
        EXPECT_TRUE(SameTree(tree, *loaded, &why)) << "name [" << name << "]: " << why;
        // Writing the loaded tree with the same template must give the same bytes. If escaping
        // were applied once more on each round, "&" would grow with every start and save of the
        // program, which comparing the trees once might not show.
        EXPECT_EQ(SerializeForumTree(*loaded, shipped), text) << "name [" << name << "]: written twice the same";
        // The search is for "<script>alert" and not for "<script>" alone, since the template
        // carries a script element of its own.
        EXPECT_EQ(text.find("<script>alert"), std::string::npos) << "a name never becomes markup";
    }
}

TEST(ForumTreeFile, KeepsTheShippedDocumentAroundTheTree)
{
    const std::string shipped = ReadFileBytes(ShippedViewFile()).value();
    auto shippedTree = ParseForumTree(shipped);
    ASSERT_TRUE(shippedTree);
    // An assertion that stops the test, because the next lines index the second site.
    ASSERT_EQ(shippedTree->Origin().children.size(), 3u) << "the shipped tree lists the three sites of conf.db";
    EXPECT_EQ(shippedTree->Origin().children[1]->strText, "Modern 现代社区");
    EXPECT_EQ(shippedTree->Origin().children[1]->AttrOr("id"), "2");

    CForumTree tree;
    tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", "9"}, {"value", "http://x"}}, "Only"));
    const std::string text = SerializeForumTree(tree, shipped);
    // Everything outside the two lists is the shipped file's own: its scripts, menus and mask.
    const size_t script = shipped.find("<script>\n// The page renders");
    ASSERT_NE(script, std::string::npos);
    // substr with one argument runs to the end of the file, so the whole tail of the template from
    // its script on has to appear unchanged in the saved text, not just the script's first line.
    EXPECT_NE(text.find(shipped.substr(script)), std::string::npos);
    EXPECT_NE(text.find("id=\"layer_mask\""), std::string::npos);
    EXPECT_EQ(text.find("Classic 经典论坛"), std::string::npos) << "the shipped sites are replaced";

    // A template without the lists gives a plain document that still reads back.
    auto plain = ParseForumTree(SerializeForumTree(tree, "<html><body>nothing</body></html>"));
    ASSERT_TRUE(plain);
    std::string why;
    EXPECT_TRUE(SameTree(tree, *plain, &why)) << why;
}

TEST(ForumTree, FilesWithoutTheSiteTreeAreRefused)
{
    // One input and its outcome. The two counts are compared for accepted rows; for refused ones
    // they are filled with 0 and not looked at.
    struct Row
    {
        const char* name;
        std::string text;
        bool ok;
        size_t sites;
        size_t links;
    };
    // A missing link list is accepted when the document is otherwise complete ("no dd2"), but the
    // same absence is refused when the text breaks off inside a tag ("cut before the link list").
    // Otherwise a half-written file would load as a tree without links and the next save would
    // make the loss permanent. Once both lists are closed, a torn end no longer matters.
    const std::vector<Row> rows = {
        {"no dd", "<html><body><div id=\"origin\"></div></body></html>", false, 0, 0},
        {"dd without origin", "<widget id=\"dd\"><options type=\"root\" id=\"1\"></options></widget>", false, 0, 0},
        {"dd as a div", "<div id=\"dd\"><div id=\"origin\"></div></div>", false, 0, 0},
        {"no dd2", "<widget id=\"dd\"><div id=\"origin\"><options type=\"root\" id=\"1\">A</options></div></widget>", true, 1, 0},
        {"untyped wrappers and a script",
         TreeFileText("<div><options type=\"root\" id=\"1\">A<span><option type=\"leaf\" boardid=\"3\">B</option></span>"
                      "</options></div><script>var s = '<options type=\"root\" id=\"2\">';</script>",
                      "<option type=\"leaf\" value=\"v\">L</option>"),
         true, 1, 1},
        // Cut short: not taken for a smaller tree.
        {"unclosed elements", "<widget id=\"dd\"><div id=\"origin\"><options type=\"root\" id=\"1\"><caption>A", false, 0, 0},
        {"cut before the link list", "<html><body><widget id=\"dd\"><div id=\"origin\"></div></widget><wid", false, 0, 0},
        {"cut inside the link list",
         "<widget id=\"dd\"><div id=\"origin\"></div></widget><widget id=\"dd2\"><option type=\"leaf\">", false, 0, 0},
        {"cut after both lists", TreeFileText("<options type=\"root\" id=\"1\">A</options>", "") + "<div><p", true, 1, 0},
    };
    for (const Row& row : rows) {
        std::string reason;
        auto tree = ParseForumTree(row.text, &reason);
        ASSERT_EQ(tree.has_value(), row.ok) << row.name;
        if (!row.ok) {
            // A refusal has to come with a reason, and the loop then goes on to the next row, as
            // there is no tree to look into.
            EXPECT_FALSE(reason.empty()) << row.name;
            continue;
        }
        EXPECT_EQ(tree->Origin().children.size(), row.sites) << row.name;
        EXPECT_EQ(tree->Links().children.size(), row.links) << row.name;
    }
    // The index names the row with the untyped wrappers and the script, the fifth in the table; a
    // row added before it shifts this. That row's expected count of one site also shows that
    // markup quoted inside a script is not read as a second site.
    auto wrapped = ParseForumTree(rows[4].text);
    ASSERT_EQ(wrapped->Origin().children[0]->children.size(), 1u) << "a board inside an untyped wrapper is still read";
    EXPECT_EQ(wrapped->Origin().children[0]->children[0]->strText, "B");
}

TEST(ForumTree, ReadsTheBoardConfigurationsMarkup)
{
    // Each key is the id of the group the listed boards hang under, 0 meaning the top, and each
    // board repeats that id as its last value. So 14 is found under 12, 12 under 10 and 10 at the
    // top, which gives the three levels checked below.
    GroupBoards boards;
    boards[0] = {BoardInfo{10, 1, "电脑 & 网络", "", 1, 0, 0, 1, 0}, BoardInfo{13, 2, "Top", "/top.html", 1, 1, 1, 1, 0}};
    boards[10] = {BoardInfo{11, 2, "编程<开发>", "/f-11.html", 1, 1, 0, 1, 10}, BoardInfo{12, 1, "子组", "", 2, 0, 0, 1, 10}};
    boards[12] = {BoardInfo{14, 2, "深处", "/f-14.html?a=1&b=2", 1, 0, 0, 1, 12}};
    // As the configuration thread hands it over: cleaned, blanks between tags squeezed away.
    const std::string markup = CleanSiteMarkup(BuildSiteMarkup(boards));
    ASSERT_FALSE(markup.empty());
    // The result is a list of top nodes owned by the caller, without the site and link lists that
    // ParseForumTree needs around them. Elsewhere such a list is handed to ReplaceChildren.
    auto nodes = ParseNodeMarkup(markup);
    ASSERT_EQ(nodes.size(), 2u);
    const ForumNode& group = *nodes[0];
    EXPECT_EQ(group.Type(), "node");
    EXPECT_EQ(group.strText, "电脑 & 网络") << "a bare caption is read without its line end";
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0]->strText, "编程<开发>");
    EXPECT_EQ(group.children[0]->AttrOr("value"), "/f-11.html");
    EXPECT_EQ(group.children[0]->AttrOr("preload"), "yes");
    EXPECT_EQ(group.children[1]->strText, "子组");
    ASSERT_EQ(group.children[1]->children.size(), 1u);
    EXPECT_EQ(group.children[1]->children[0]->AttrOr("value"), "/f-14.html?a=1&b=2");
    EXPECT_EQ(group.children[1]->children[0]->AttrOr("boardid"), "14");
    EXPECT_EQ(nodes[1]->strText, "Top");
    EXPECT_EQ(nodes[1]->AttrOr("isloaded"), "yes");
}

TEST(ForumTreeFile, MadeFromTheShippedFileOnceAndKeptAsideWhenUnreadable)
{
    TempDir home;
    // The "resource" folder is not made here, so the first load has to create it along with the
    // copy.
    const fs::path userFile = fs::path(home.Path()) / "resource" / "forum_view.htm";
    CForumTreeFile file(userFile, ShippedViewFile());
    auto tree = file.Load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(ReadFileBytes(userFile), ReadFileBytes(ShippedViewFile())) << "first start copies the shipped tree";

    // An older save never lands over a newer one.
    auto older = file.Serialize(*tree);
    tree->Append(tree->Origin(), Node({{"type", "root"}, {"id", "8"}}, "Newer"));
    auto newer = file.Serialize(*tree);
    ASSERT_TRUE(file.Write(newer));
    // The order of saves is fixed by the Serialize calls and not by the Write calls: "older" was
    // serialized first and is written second, yet the newer text stays. Write still returns true,
    // because a save that has been overtaken is not a failure to report.
    ASSERT_TRUE(file.Write(older));
    EXPECT_EQ(ReadFileBytes(userFile).value(), newer.text);

    // A user file that does not hold a whole tree (garbage, cut short) is kept aside, an earlier
    // kept copy stays, and the shipped tree stands in for it; the notice says so.
    const std::string whole = ReadFileBytes(userFile).value();
    // The second text stops just before the first closing widget tag, so it starts like a good
    // tree and its first list never ends.
    const std::string broken[] = {"<html>not a tree</html>", whole.substr(0, whole.find("</widget>"))};
    for (size_t i = 0; i < std::size(broken); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WriteFileAtomic(userFile, broken[i]));
        // A new object stands for the next start of the program. The notice belongs to the object
        // whose Load set the file aside.
        CForumTreeFile again(userFile, ShippedViewFile());
        auto loaded = again.Load();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Origin().children.size(), ParseForumTree(ReadFileBytes(ShippedViewFile()).value())
                                                        ->Origin().children.size());
        // The first round takes the name ".bad". In the second that name is in use, so the copy
        // must go to ".bad.1" and leave the earlier one alone, which the check after the loop
        // confirms.
        const fs::path kept = userFile.string() + (i == 0 ? ".bad" : ".bad.1");
        EXPECT_EQ(ReadFileBytes(kept).value_or(""), broken[i]) << "kept as it was";
        EXPECT_EQ(ReadFileBytes(userFile), ReadFileBytes(ShippedViewFile()));
        ASSERT_TRUE(again.LoadNotice());
        EXPECT_EQ(again.LoadNotice()->file, userFile);
        EXPECT_NE(again.LoadNotice()->action.find(kept.string()), std::string::npos) << again.LoadNotice()->action;
        EXPECT_NE(again.LoadNotice()->action.find("安装时的站点树"), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(userFile.string() + ".bad").value_or(""), broken[0]);

    // A save cut off by a kill left its temporary file: the next load removes it.
    ASSERT_TRUE(WriteFileAtomic(userFile.parent_path() / ".forum_view.htm.Ab12Cd", "half a tr"));
    // The user file is a good one at this point, put there by the last round of the loop, so this
    // load must clear the leftover without giving a notice.
    CForumTreeFile third(userFile, ShippedViewFile());
    ASSERT_TRUE(third.Load());
    EXPECT_FALSE(third.LoadNotice());
    EXPECT_FALSE(fs::exists(userFile.parent_path() / ".forum_view.htm.Ab12Cd"));
    std::string reason;

    // A missing shipped file with no user file: reported, nothing made.
    TempDir empty;
    CForumTreeFile none(fs::path(empty.Path()) / "resource" / "forum_view.htm", fs::path(empty.Path()) / "absent.htm");
    EXPECT_FALSE(none.Load(&reason));
    EXPECT_FALSE(fs::exists(fs::path(empty.Path()) / "resource" / "forum_view.htm"));
}

// A tree file that cannot be read (no read permission) is not damage: it stays where it is, as it
// is, the shipped tree serves the run, the notice names it among the unavailable files, and no save
// of the run writes over it. The next load that can read it shows the user's tree.
TEST(ForumTreeFile, UnreadableFileIsLeftAsItIsAndNeverWrittenOver)
{
    TempDir home;
    const fs::path userFile = fs::path(home.Path()) / "resource" / "forum_view.htm";
    CForumTreeFile first(userFile, ShippedViewFile());
    auto tree = first.Load();
    ASSERT_TRUE(tree);
    tree->Append(tree->Origin(), Node({{"type", "root"}, {"id", "8"}}, "Mine"));
    ASSERT_TRUE(first.Write(first.Serialize(*tree)));
    const std::string mine = ReadFileBytes(userFile).value();
    // Taking away the permissions leaves the content intact, which is what sets this case apart
    // from a damaged file: the loader must tell "cannot read" from "read and found broken".
    fs::permissions(userFile, fs::perms::none);

    CForumTreeFile file(userFile, ShippedViewFile());
    std::optional<CForumTree> loaded;
    std::string why;
    // Permission bits do not stop a process running as root, so the load goes through
    // RunAsFileUser to make the read really fail. If that cannot be arranged the test stops here
    // with the cause in "why", since everything after it depends on the failed read.
    ASSERT_TRUE(test::RunAsFileUser([&] { loaded = file.Load(); }, &why)) << why;
    ASSERT_TRUE(loaded);
    const size_t shippedSites = ParseForumTree(ReadFileBytes(ShippedViewFile()).value())->Origin().children.size();
    EXPECT_EQ(loaded->Origin().children.size(), shippedSites) << "the shipped tree serves the run";
    ASSERT_TRUE(file.LoadNotice());
    EXPECT_TRUE(file.LoadNotice()->bUnreadable);
    EXPECT_NE(file.LoadNotice()->reason.find("没有权限"), std::string::npos) << file.LoadNotice()->reason;
    EXPECT_NE(FileNoticeText(*file.LoadNotice()).find(userFile.string()), std::string::npos);
    // This call is outside RunAsFileUser, and replacing a file takes rights on its folder rather
    // than on the file, so permissions alone would not prevent it. The refusal has to come from
    // the object remembering that its load could not read the file.
    EXPECT_FALSE(file.Write(file.Serialize(*loaded))) << "never written over in this run";

    // Access is given back first so that the test itself can read the file and compare it with the
    // bytes saved before.
    fs::permissions(userFile, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFileBytes(userFile).value_or(""), mine);
    EXPECT_FALSE(fs::exists(userFile.string() + ".bad"));
    // The refusal lasts as long as the object that met it. A new one reads the file normally and
    // finds the shipped sites plus "Mine".
    CForumTreeFile next(userFile, ShippedViewFile());
    auto again = next.Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Origin().children.size(), shippedSites + 1);
    EXPECT_FALSE(next.LoadNotice());
}

TEST(BoardCacheName, SiteAndFirstGroupThenTheBoard)
{
    struct Row
    {
        std::vector<std::string> path;
        std::string expected;
    };
    // The name is made of the site, the first group below it that has a name, and the board.
    // Deeper groups are left out, so S, G, H and board B give S_G_B; an empty caption is passed
    // over, so S, "", G and B give the same. With no path at all the board's own name stands
    // alone.
    const std::vector<Row> rows = {
        {{"S"}, "S_B"},
        {{"S", "G"}, "S_G_B"},
        {{"S", "G", "H"}, "S_G_B"},
        {{"S", "", "G"}, "S_G_B"},
        {{"S_1", "G_2", "H"}, "S_1_G_2_B"}, // captions holding "_" are kept whole
        {{}, "B"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BoardCacheName(row.path, "B"), row.expected) << row.expected;
}

TEST(SiteLogins, MenuEntriesFromTheConfiguredTables)
{
    CForumTree tree;
    for (auto [id, url, name] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"1", "http://a.example", "A站"},
             {"2", "http://vip1.example", "VIP一"},
             {"3", "http://b.example", "B站(登录者:bob)"},
             {"4", "http://vip2.example", "VIP二"},
         })
        tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", id}, {"value", url}}, name));
    SiteLoginTable table;
    table.makerForums = {"http://vip1.example", "http://vip2.example", "http://vip3.example"};
    table.strRegistrationPage = "http://maker.example/register";
    table.loginPages = {{"http://b.example", "http://b.example/login"}};
    // Sites listed as maker forums are folded into one entry, placed where the first of them
    // stands in the tree: vip1 gives the second entry and vip2 adds none. A site without a
    // configured page keeps its entry with an empty address. vip3 is configured but not in the
    // tree, so it matters to LoginPageOf and not to the menu.
    const std::vector<SiteLoginEntry> expected = {
        {"A站", ""},
        {kMakerForumsEntryName, "http://maker.example/register"},
        {"B站(登录者:bob)", "http://b.example/login"},
    };
    EXPECT_EQ(SiteLoginList(tree, table), expected);
    EXPECT_EQ(table.LoginPageOf("http://vip3.example"), "http://maker.example/register");
    EXPECT_EQ(table.LoginPageOf("http://b.example/"), "") << "addresses compare whole";

    TempDir dir;
    // Under LoginPages the key is itself an address, so the reader must split the line at "=" and
    // keep the colon and slashes in the key. Under MakerForums the name Forum1 is dropped and its
    // value is what counts.
    ASSERT_TRUE(WriteFileAtomic(dir / "site_logins.ini",
                                "[MakerForums]\nForum1=http://vip1.example\nRegistration=http://maker.example/r\n"
                                "[LoginPages]\nhttp://b.example=http://b.example/login\n"));
    const SiteLoginTable read = LoadSiteLoginTable(dir / "site_logins.ini");
    EXPECT_EQ(read.makerForums, std::vector<std::string>{"http://vip1.example"});
    EXPECT_EQ(read.LoginPageOf("http://b.example"), "http://b.example/login");
    // A missing configuration file gives an empty table and not an error.
    EXPECT_TRUE(LoadSiteLoginTable(dir / "absent.ini").loginPages.empty());
}

TEST(SiteLogins, LoginMarksOnTheSitesOfADomain)
{
    CForumTree tree;
    ForumNode* a = tree.Append(tree.Origin(), Node({{"type", "root"}, {"value", "http://bbs.a.example"}, {"isLogin", "false"}}, "A"));
    ForumNode* a2 = tree.Append(tree.Origin(), Node({{"type", "root"}, {"value", "http://www.a.example/x"}, {"isLogin", "false"}}, "A2"));
    ForumNode* b = tree.Append(tree.Origin(), Node({{"type", "root"}, {"value", "http://b.example"}, {"isLogin", "false"}}, "B"));

    EXPECT_EQ(ApplySiteLoginState(tree, "a.example", true, "bob").size(), 2u);
    EXPECT_EQ(a->strText, "A(登录者:bob)");
    EXPECT_EQ(a2->strText, "A2(登录者:bob)");
    EXPECT_EQ(a->AttrOr("isLogin"), "true");
    EXPECT_EQ(b->strText, "B");

    EXPECT_TRUE(ApplySiteLoginState(tree, "a.example", true, "bob").empty()) << "the same user again changes nothing";
    EXPECT_EQ(ApplySiteLoginState(tree, "a.example", true, "amy").size(), 2u);
    // The old mark has to come off before the new one goes on; otherwise the caption would grow to
    // hold both bob and amy.
    EXPECT_EQ(a->strText, "A(登录者:amy)") << "another user replaces the mark";

    ApplySiteLoginState(tree, "a.example", false, "");
    EXPECT_EQ(a->strText, "A");
    EXPECT_EQ(a->AttrOr("isLogin"), "false");
    ApplySiteLoginState(tree, "b.example", true, "");
    EXPECT_EQ(b->strText, "B") << "logged in without a name: no mark";
    EXPECT_EQ(b->AttrOr("isLogin"), "true");
}

// Board registration after a board-directory change (the creation variant is tested on the view).
TEST(CollectSiteBoards, ReloadKeepsKnownBoardsAndAdditionRegistersLeavesOnly)
{
    TempDir dir;
    // The engine's connections stay closed: nothing here reads a database.
    auto previousHolder = CLocalDatabase::ReplaceInstance(std::make_unique<CLocalDatabase>());
    BoardEngineOptions options;
    options.confDbPath = dir / "absent-conf.db";
    options.dataDbPath = dir / "absent-data.db";
    options.cacheDir = dir.Path();
    options.logDir = dir.Path();
    {
        // The inner block destroys the engine before the previous database instance is put back,
        // so the engine lives entirely with the replacement.
        CBoardEngine engine(options);
        CForumTree tree;
        ForumSiteInfo* site = engine.AddSite(std::make_unique<ForumSiteInfo>());
        site->bbs_id = 1;
        ForumNode* siteNode = tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", "1"}}, "S(登录者:bob)"));
        auto first = ParseNodeMarkup("<options type=\"node\">G<option type=\"leaf\" boardid=\"1\" preload=\"no\">B1</option>"
                                     "<option type=\"leaf\" boardid=\"2\">B2</option></options>");
        // Parsed nodes are in no tree until ReplaceChildren takes them over. Registration comes
        // after that, because a board's record refers to its node by a handle that the tree must
        // be able to find.
        tree.ReplaceChildren(*siteNode, std::move(first));
        auto ids = CollectSiteBoards(CollectVariant::Addition, *siteNode, *site, engine);
        EXPECT_EQ(ids, (std::vector<int>{1, 2}));
        BoardThreadInfo* kept = engine.FindBoardThread(1);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->strCacheName, "S_G_B1") << "the login mark is no part of the cache name";
        EXPECT_EQ(tree.Find(kept->hElement)->AttrOr("title"), kBoardIdleTitle);

        // The site's tree is replaced: board 1 stays (now pre-read, another node), 2 goes, 3 and 4 come;
        // a "loading" node is no board here.
        tree.ReplaceChildren(*siteNode, ParseNodeMarkup("<option type=\"leaf\" boardid=\"3\">B3</option>"
                                                        "<option type=\"loading\" boardid=\"5\">B5</option>"
                                                        "<option type=\"leaf\" boardid=\"1\" preload=\"yes\">B1</option>"
                                                        "<option type=\"leaf\" boardid=\"4\">B4</option>"));
        // The count is set to 0 so that the 3 checked below stands for this pass alone: boards 3,
        // 1 and 4, without the loading node 5.
        site->nBoardCount = 0;
        std::vector<int> previous = ids;
        // The list of previous ids is both input and output. It goes in as 1 and 2; board 1 is met
        // again and taken out, so 2 remains as the board the new tree no longer has.
        ids = CollectSiteBoards(CollectVariant::Reload, *siteNode, *site, engine, &previous);
        EXPECT_EQ(ids, (std::vector<int>{3, 1, 4}));
        EXPECT_EQ(previous, std::vector<int>{2}) << "what is left of the previous ids";
        // The pointer itself is compared: the record must stay the same object while its handle
        // and its preload flag follow the new node. A handle left on the old node would name
        // something ReplaceChildren has removed.
        EXPECT_EQ(engine.FindBoardThread(1), kept) << "a known board keeps its record";
        EXPECT_TRUE(kept->bPreload);
        EXPECT_EQ(tree.Find(kept->hElement)->strText, "B1");
        EXPECT_EQ(site->nBoardCount, 3);
        EXPECT_EQ(engine.FindBoardThread(5), nullptr);
        ASSERT_NE(engine.FindBoardThread(3), nullptr);
        // Board 3 hangs directly under the site, so its cache name has no group part.
        EXPECT_EQ(engine.FindBoardThread(3)->strCacheName, "S_B3");
        EXPECT_EQ(engine.FindBoardThread(3)->pSite, site);
    }
    CLocalDatabase::ReplaceInstance(std::move(previousHolder));
}

// The page model read back as the page reads it: each node's shape filled in with its own values.
struct PageNode
{
    qint64 handle = 0;
    std::string text;
    bool container = false;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<PageNode> children;
};

// The checks here are EXPECT and not ASSERT because gtest allows ASSERT only in functions
// returning void. Text that does not parse is reported and gives an empty array, and the caller
// carries on with that.
QJsonArray JsonArray(const std::string& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json;
    EXPECT_TRUE(document.isArray()) << json;
    return document.array();
}

// A node is sent as handle, text, shape index, its own values and, for a container, a last member
// with its children. A shape holds the kind and a flat list of names and values, where null means
// "take the node's next own value". For example [12,"B",0,"6","t"] with shape
// [0,["boardid",null,"preload","no","title",null]] reads as boardid 6, preload no, title t.
PageNode ReadPageNode(const QJsonArray& node, const QJsonArray& shapes)
{
    PageNode out;
    out.handle = node.at(0).toInteger();
    out.text = node.at(1).toString().toStdString();
    // A missing index becomes -1, for which QJsonArray gives an undefined value and then an empty
    // array. A bad reference thus shows up as a failed size check and not as a crash.
    const QJsonArray shape = shapes.at(node.at(2).toInt(-1)).toArray();
    EXPECT_EQ(shape.size(), 2) << "node " << out.handle << " names shape " << node.at(2).toInt(-1);
    out.container = shape.at(0).toInt() == 1;
    const QJsonArray attrs = shape.at(1).toArray();
    qsizetype own = 3;
    for (qsizetype i = 0; i + 1 < attrs.size(); i += 2) {
        const QJsonValue value = attrs.at(i + 1).isNull() ? node.at(own++) : attrs.at(i + 1);
        out.attrs.emplace_back(attrs.at(i).toString().toStdString(), value.toString().toStdString());
    }
    if (out.container) {
        for (const QJsonValue& child : node.at(own++).toArray())
            out.children.push_back(ReadPageNode(child.toArray(), shapes));
    }
    // The cursor has now passed each member the shape accounts for, the child list included. Any
    // difference means a value was left out or something extra was sent.
    EXPECT_EQ(node.size(), own) << "node " << out.handle << ": members beyond its shape";
    return out;
}

// The page shows a node's attributes of the shown list, in order, its text and its children.
void ExpectShows(const PageNode& page, const ForumNode& node)
{
    SCOPED_TRACE("node " + std::to_string(node.hNode) + " [" + node.strText + "]");
    EXPECT_EQ(page.handle, node.hNode);
    EXPECT_EQ(page.text, node.strText);
    EXPECT_EQ(page.container, !node.IsLeaf());
    std::vector<std::pair<std::string, std::string>> shown;
    // The expected list is filtered without regard to case but keeps the node's own order, and
    // names are lowered on both sides, so an attribute stored as "TYPE" matches while one sent in
    // another order does not.
    for (const auto& [name, value] : node.attrs) {
        if (std::any_of(kPageAttributes.begin(), kPageAttributes.end(),
                        [&](std::string_view known) { return EqualsNoCase(known, name); }))
            shown.emplace_back(ToLower(name), value);
    }
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& [name, value] : page.attrs)
        written.emplace_back(ToLower(name), value);
    EXPECT_EQ(written, shown);
    // Stops at this node when the counts differ, since the loop below indexes both child lists
    // together.
    ASSERT_EQ(page.children.size(), page.container ? node.children.size() : 0u);
    for (size_t i = 0; i < page.children.size(); ++i)
        ExpectShows(page.children[i], *node.children[i]);
}

TEST(ForumPageModel, NodesCarryExactlyTheShownAttributesAndTextsWhateverTheyHold)
{
    // These texts aim at JSON: quotes, backslashes, control characters and the separators U+2028
    // and U+2029. The blank after \x1f is needed, because a hex escape takes in every hex digit
    // that follows and "c" is one.
    const std::vector<std::string> hostile = {
        "\"quoted\" \\ back\\slash </script><script>alert(1)</script>",
        "line\nbreak\ttab\r\x01\x1f control",
        "\u2028 separators \u2029 and 中文 😀",
        "&amp; stays, ' single",
        "",
    };
    for (const std::string& text : hostile) {
        CForumTree tree;
        ForumNode* site = tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", "7"}, {"value", "http://h/" + text},
                                                           {"onclick", "hiddenHandler()"}, {"isLogin", "false"},
                                                           {"style", "hidden: style"}},
                                                          text));
        ForumNode* group = tree.Append(*site, Node({{"type", "node"}, {"boardid", "5"}, {"name", text}, {"check", "on"}}, text));
        tree.Append(*group, Node({{"type", "leaf"}, {"boardid", "6"}, {"preload", "no"}, {"isloaded", "no"}, {"value", text},
                                  {"title", text}, {"check", "on"}, {"id", "item" + text}},
                                 text));
        tree.Append(*group, Node({{"type", "loading"}, {"boardid", "8"}, {"value", "/b"}, {"title", text}, {"preload", "yes"}},
                                 "B"));
        tree.Append(*site, Node({{"TYPE", "leaf"}, {"BoardId", "9"}, {"class", "hiddenClass"}}, text));
        // A container without children must still be sent as a container, with an empty child
        // list.
        tree.Append(*site, Node({{"type", "node"}}, "empty group"));

        CPageShapes shapes;
        const std::string json = PageNodeJson(*site, shapes);
        SCOPED_TRACE("text [" + text + "]");
        ExpectShows(ReadPageNode(JsonArray(json), JsonArray(shapes.TableJson())), *site);
        // Nodes and shape table are searched together, as an attribute's name and its value may be
        // sent in different ones. The search is for plain substrings, so the shown texts of this
        // test must not contain these words.
        const std::string sent = json + shapes.TableJson();
        for (const char* hidden : {"onclick", "hiddenHandler", "style", "hidden: style", "class", "hiddenClass"})
            EXPECT_EQ(sent.find(hidden), std::string::npos) << hidden << " reaches the page";
    }
}

TEST(ForumPageModel, NodesOfOneShapeShareItAndShapesAreOnlyAdded)
{
    CForumTree tree;
    ForumNode* site = tree.Append(tree.Origin(), Node({{"type", "root"}, {"id", "1"}, {"value", "http://h"}}, "S"));
    auto board = [&](const std::string& id, const std::string& preload) {
        return tree.Append(*site, Node({{"type", "leaf"}, {"boardid", id}, {"preload", preload}, {"title", "t" + id}}, id));
    };
    ForumNode* first = board("1", "no");
    ForumNode* second = board("2", "no");
    CPageShapes shapes;
    // The two boards differ in boardid and title, which travel with the node, and share the
    // preload flag, which is part of the shape.
    EXPECT_EQ(shapes.ShapeOf(*first), shapes.ShapeOf(*second)) << "only the own values differ";
    EXPECT_NE(shapes.ShapeOf(*site), shapes.ShapeOf(*first));
    const std::string before = shapes.TableJson();
    const size_t count = shapes.Count();

    ForumNode* third = board("3", "yes");
    const int index = shapes.ShapeOf(*third);
    EXPECT_EQ(index, static_cast<int>(count)) << "a flag's other value makes a new shape, at the end";
    third->SetAttr("type", "loading");
    EXPECT_EQ(shapes.ShapeOf(*third), index + 1);
    const std::string after = shapes.TableJson();
    // The last character is left out on both sides because it is the closing bracket: a table
    // [a,b] that grows to [a,b,c,d] agrees on "[a,b". Nodes already on the page refer to shapes by
    // index, so a reordered table would give them the wrong attributes.
    EXPECT_EQ(after.substr(0, before.size() - 1), before.substr(0, before.size() - 1))
        << "the shapes the page has keep their indices";
    EXPECT_EQ(JsonArray(after).size(), static_cast<qsizetype>(count + 2));
}


// A failed save of the tree is told once, names the folder and the reason, and leaves the file.
TEST(ForumTreeFile, FailedSaveIsReportedOnce)
{
    TempDir home;
    const fs::path userFile = fs::path(home.Path()) / "resource" / "forum_view.htm";
    CForumTreeFile file(userFile, ShippedViewFile());
    auto tree = file.Load();
    ASSERT_TRUE(tree);
    const std::string before = ReadFileBytes(userFile).value();
    // What has already been told is kept outside the file object, so it is cleared before the
    // test, to let this failure count as the first, and again at the end for the tests that
    // follow.
    ResetWriteFailures();
    std::vector<std::string> told;
    SetWriteFailureNotifier([&told](UserDataKind kind, const std::string& text) {
        EXPECT_EQ(kind, UserDataKind::SiteTree);
        told.push_back(text);
    });
    // The folder is swapped for a file while the program runs: no temporary file can be made.
    fs::rename(userFile.parent_path(), fs::path(home.Path()) / "moved");
    ASSERT_TRUE(WriteFileAtomic(userFile.parent_path(), "a file now"));
    // Both saves return false, so a caller learns of each failure, but the notifier is called for
    // the first one only.
    EXPECT_FALSE(file.Write(file.Serialize(*tree)));
    EXPECT_FALSE(file.Write(file.Serialize(*tree)));
    SetWriteFailureNotifier({});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(userFile.parent_path().string()), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("站点树"), std::string::npos) << told[0];
    EXPECT_EQ(ReadFileBytes(fs::path(home.Path()) / "moved" / "forum_view.htm").value(), before);
    ResetWriteFailures();
}

// A burst of changes is saved once, shortly after; a save still waiting when the saver goes (the
// program ends) is written then.
TEST(ForumTreeSaver, ABurstOfChangesIsSavedOnceAndNothingWaitingIsLost)
{
    int argc = 1;
    char name[] = "forumview_tree_tests";
    char* argv[] = {name, nullptr};
    // The saver's delay needs an event loop. QCoreApplication keeps referring to argc and argv, so
    // these are declared before it and outlive it.
    QCoreApplication app(argc, argv);
    TempDir home;
    const fs::path userFile = fs::path(home.Path()) / "resource" / "forum_view.htm";
    CForumTreeFile file(userFile, ShippedViewFile());
    auto tree = file.Load();
    ASSERT_TRUE(tree);
    int made = 0;
    // The callback makes the text when a save is due, not when it is requested, and it can still
    // run while the saver is being destroyed. The file, the tree and the counter it refers to are
    // therefore declared before the saver.
    auto saver = std::make_unique<CForumTreeSaver>(
        file,
        [&]() -> std::optional<SavedForumTree> {
            ++made;
            return file.Serialize(*tree);
        },
        std::chrono::milliseconds(50));
    // No events are processed inside this loop, so nothing waiting on the event loop can run,
    // however slow the machine is.
    for (int i = 0; i < 20; ++i) {
        tree->Origin().children.front()->strText = "Renamed " + std::to_string(i);
        saver->Request();
    }
    EXPECT_EQ(made, 0) << "nothing is made or written while the burst goes on";
    QElapsedTimer clock;
    clock.start();
    // Processes events until the file shows the last name of the burst, for ten seconds at most;
    // the check after the loop reports a timeout. Finding "Renamed 19" after a single save shows
    // that the tree was read at the end of the burst.
    while (ReadFileBytes(userFile).value_or("").find("Renamed 19") == std::string::npos && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_NE(ReadFileBytes(userFile).value_or("").find("Renamed 19"), std::string::npos);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(saver->SavesStarted(), 1);

    tree->Origin().children.front()->strText = "Last change";
    saver->Request();
    // No events run between the request and the reset, so the destructor itself has to finish the
    // write before it returns; the file is read on the next line.
    saver.reset();
    EXPECT_NE(ReadFileBytes(userFile).value_or("").find("Last change"), std::string::npos);
    auto reread = ParseForumTree(ReadFileBytes(userFile).value());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->Origin().children.front()->strText, "Last change");
}

} // namespace
} // namespace palaver
