// The board configuration dialog on its real view file, against a fixture data.db and conf.db
// through the real board-configuration thread.
#include "BoardConfDlg.h"

#include "DialogTestSupport.h"
#include "FakeForum.h"
#include "FixtureServer.h"
#include "Messages.h"
#include "TitleBarDrag.h"
#include "UiTestApp.h"
#include "UserDatabases.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebEngineView>
#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace palaver {
namespace {

using test::RunScript;
using test::WaitFor;
using test::WaitForView;

// The ranking page for site 1, in the form that top_inf in SetUp picks apart. The names decide
// which board a row belongs to: all but "Nowhere" match a board of the tree, so that one row is
// there for the case without a board.
const char* kRankingPage = "<ul><li v=\"10\">Linux</li><li v=\"9\">C++</li><li v=\"7\">Food</li>"
                           "<li v=\"3\">Nowhere</li><li v=\"2\">Pre</li><li v=\"1\">Ranked</li></ul>";
// A board name that would do visible harm if it were inserted as markup: the image's error handler
// would change the page's title. It also holds quotes and an ampersand, which have to be escaped
// in the markup handed on at commit.
const char* kHostileName = "<img src=x onerror=\"document.title='pwned'\">&\"";

// The change recorded for a check mark. In the tables below kind 2 sets the item's own mark, kind
// 1 a group with everything inside it, and kind 0 the pre-read mark. A select value of 0 is off, 1
// on and 2 mixed, the last for groups only.
BoardConfChange Check(int id, int kind, int select, int preload = 0)
{
    return {WM_BOARDCONF_SELECT_BOARD, BoardSelectChange{id, kind, select, preload}};
}

// The change recorded by a right-click on a checked board. It travels under
// WM_BOARDCONF_SELECT_GROUP although it concerns a single board and its pre-read mark.
BoardConfChange Preload(int id, int preload)
{
    return {WM_BOARDCONF_SELECT_GROUP, BoardSelectChange{id, 0, 1, preload}};
}

// Makes failed comparisons readable and lets whole lists be compared as text. Check(6, 2, 1)
// becomes "B{6,2,1,0} " and Preload(6, 1) becomes "G{6,0,1,1} ", each with a space at its end.
std::string Describe(const BoardConfChanges& changes)
{
    std::string out;
    for (const auto& c : changes)
        out += (c.nMessage == WM_BOARDCONF_SELECT_GROUP ? "G{" : "B{") + std::to_string(c.change.nBoardId) + "," +
               std::to_string(c.change.nKind) + "," + std::to_string(c.change.nSelect) + "," +
               std::to_string(c.change.nPreload) + "} ";
    return out;
}

// Site 1:  Tech (10, mixed): Linux (11, on), C++ (12, off)
//          Life (20, on): Food (21, on, pre-read), Travel (22, on)
//          Hobby (30, mixed): Cats (31, on), Games (32, off): Chess (321, off)
//          Misc (40, off), <hostile name> (50, off)
//          and for the rules, one small part of the tree each (ids 100 to 180, see the table)
// Site 2:  Sports (60, off): Chess (61, off); its ranking page has no entries.
class BoardConfDlgTest : public ::testing::Test
{
protected:
    // The order matters: both databases are filled before the thread starts to use them, and the
    // list of sites is read from conf.db only after its rows exist. An ASSERT that fails here ends
    // SetUp early, so later members may still be empty.
    void SetUp() override
    {
        ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
        ASSERT_TRUE(CreateDatabaseFromSchema(dir / "conf.db", ConfDbSchema()));
        ASSERT_TRUE(data.Open(dir / "data.db"));
        ASSERT_TRUE(conf.Open(dir / "conf.db"));
        for (int site : {1, 2}) {
            ASSERT_TRUE(conf.ExecDML("INSERT INTO topic_conf (bbs_id, name, forum_url) VALUES (?, ?, ?)",
                                     {site, site == 1 ? std::string("经典论坛") : std::string("Sports <site>"),
                                      "http://site" + std::to_string(site)}));
            // No map address is given and map_update is 0, so the trees shown come from the
            // board_inf rows inserted below. Only the ranking address differs between the sites;
            // the fetch function tells them apart by it.
            ASSERT_TRUE(conf.ExecDML("INSERT INTO board_conf (bbs_id, map_update, map_group_class, top_url, top_inf) "
                                     "VALUES (?, 0, 0, ?, ?)",
                                     {site, "http://ranking/" + std::to_string(site),
                                      std::string("<li v=\"([^\"]*)\">([^<]*)</li>")}));
        }
        // Type 1 is a group and type 2 a board. A group value of 0 puts the row at the top level,
        // any other value is the board_id of its parent. The select values of groups must agree
        // with their children from the start, since the tests expect changes only where a click
        // caused them.
        struct Row
        {
            int id, type;
            std::string name;
            int select, preload, bbs, group;
        } rows[] = {
            {10, 1, "Tech", 2, 0, 1, 0},   {11, 2, "Linux", 1, 0, 1, 10}, {12, 2, "C++", 0, 0, 1, 10},
            {20, 1, "Life", 1, 0, 1, 0},   {21, 2, "Food", 1, 1, 1, 20},  {22, 2, "Travel", 1, 0, 1, 20},
            {30, 1, "Hobby", 2, 0, 1, 0},  {31, 2, "Cats", 1, 0, 1, 30},  {32, 1, "Games", 0, 0, 1, 30},
            {321, 2, "Chess", 0, 0, 1, 32}, {40, 2, "Misc", 0, 0, 1, 0},  {50, 2, kHostileName, 0, 0, 1, 0},
            {60, 1, "Sports", 0, 0, 2, 0}, {61, 2, "Chess", 0, 0, 2, 60},
            // One part per rule of the table below.
            {100, 1, "A", 2, 0, 1, 0},     {101, 2, "A1", 1, 0, 1, 100},  {102, 2, "A2", 0, 0, 1, 100},
            {110, 1, "B", 1, 0, 1, 0},     {111, 2, "B1", 1, 0, 1, 110},  {112, 2, "B2", 1, 0, 1, 110},
            {120, 1, "C", 1, 0, 1, 0},     {121, 2, "Pre", 1, 1, 1, 120}, {122, 2, "C2", 1, 0, 1, 120},
            {130, 1, "D", 2, 0, 1, 0},     {131, 2, "D1", 1, 0, 1, 130},  {132, 1, "D2", 0, 0, 1, 130},
            {1321, 2, "D21", 0, 0, 1, 132}, {140, 1, "E", 2, 0, 1, 0},    {141, 2, "E1", 1, 0, 1, 140},
            {142, 1, "E2", 0, 0, 1, 140},  {1421, 2, "E21", 0, 0, 1, 142}, {150, 1, "F", 0, 0, 1, 0},
            {151, 2, "F1", 0, 0, 1, 150},  {160, 2, "G1", 0, 0, 1, 0},    {170, 2, "H1", 1, 0, 1, 0},
            {180, 2, "Ranked", 0, 0, 1, 0},
        };
        for (const Row& r : rows) {
            ASSERT_TRUE(data.ExecDML("INSERT INTO board_inf (board_id, type, name, href, select_set, preload, bbs_id, "
                                     "group_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                     {r.id, r.type, r.name, "/b/" + std::to_string(r.id), r.select, r.preload, r.bbs,
                                      r.group}));
        }
        // The function that fetches pages runs on the configuration thread, so it takes the lock
        // before it notes the address. It captures the fixture, which therefore has to outlive the
        // thread. Site 1 gets the ranking page, any other address a page without entries.
        CBoardDirectory::Options options{&data, &conf, fs::path(dir.Path()) / "origin", [this](const std::string& url) {
                                             std::lock_guard lock(fetchMutex);
                                             fetched.push_back(url);
                                             return url == "http://ranking/1" ? std::string(kRankingPage)
                                                                              : std::string("<p>no ranking</p>");
                                         }};
        // Where the thread posts the committed tree, as it would to the forum view. It is separate
        // from the sink that each dialog hands over for its own answers.
        notify = std::make_shared<MessageQueue>();
        thread = CBoardConfThread::Start(std::move(options), notify);
        ASSERT_NE(thread, nullptr);
        sites = LoadBoardConfSites(conf);
    }

    // thread can be null when SetUp stopped early. Some tests have already stopped it by now, so
    // Stop must bear a second call.
    void TearDown() override
    {
        if (thread)
            thread->Stop();
    }

    // Without an argument the dialog talks to the real thread. With a queue of its own the test
    // plays the thread: it reads the dialog's messages and answers them itself.
    std::unique_ptr<CBoardConfDlg> Open(std::shared_ptr<MessageQueue> queue = nullptr)
    {
        auto dlg = std::make_unique<CBoardConfDlg>(test::TestProfiles(), queue ? queue : thread->Queue(), sites);
        dlg->show();
        EXPECT_TRUE(WaitForView(dlg->View()));
        return dlg;
    }

    // Clicks a site link in the page and waits until its tree is shown.
    void ChooseSite(CBoardConfDlg& dlg, int site)
    {
        // An ASSERT in this helper leaves only the helper, not the calling test. Waiting for the
        // tree as well as the site matters, since the site changes before its answer has arrived;
        // the last wait lets the page show it.
        RunScript(dlg.View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"%1\"]').click()").arg(site));
        ASSERT_TRUE(WaitFor([&] { return dlg.CurrentSite() == site && dlg.SiteTree(site) && !dlg.Busy(); }));
        ASSERT_TRUE(WaitForView(dlg.View()));
    }

    // Runs a script acting on the page, then waits until every event it caused was handled: a click
    // on the help button (which does nothing) follows it through the same channel.
    void Act(CBoardConfDlg& dlg, const QString& script)
    {
        // Set by the help button's event. Events arrive in the order the page sent them, so once
        // this one is here those of the script before it have been handled.
        bool sentinel = false;
        auto connection = QObject::connect(dlg.View(), &CViewHost::viewEvent,
                                           [&](const QString& name, const QJsonObject& state) {
                                               if (name == QLatin1String("button") &&
                                                   state.value(QStringLiteral("id")).toString() == QLatin1String("WIN_HELP"))
                                                   sentinel = true;
                                           });
        // Both parts go in one script, so nothing can come between the action and the closing help
        // click.
        RunScript(dlg.View(), script + QStringLiteral(";document.getElementById('WIN_HELP').click();"));
        EXPECT_TRUE(WaitFor([&] { return sentinel; }));
        QObject::disconnect(connection);
        EXPECT_TRUE(WaitForView(dlg.View()));
    }

    // The page's tree as "id:check:preload" items and its ranking rows as "name:checked".
    static QStringList PageMarks(CBoardConfDlg& dlg)
    {
        // The selector returns items in document order, a parent before its children, which is the
        // order ModelMarks walks in. The two lists can therefore be compared directly. An item
        // without a preload attribute, a group, gets "-".
        return RunScript(dlg.View(), QStringLiteral(
                                         "Array.from(document.querySelectorAll('#select-with-checks li')).map(e => "
                                         "e.getAttribute('boardid') + ':' + e.getAttribute('check') + ':' + "
                                         "(e.getAttribute('preload') || '-'))"))
            .toStringList();
    }
    static QStringList ModelMarks(const CBoardConfTree& tree)
    {
        QStringList out;
        // A std::function because the lambda calls itself; a plain auto variable could not be used
        // inside its own initialiser.
        std::function<void(const std::vector<BoardNode>&)> walk = [&](const std::vector<BoardNode>& nodes) {
            for (const BoardNode& n : nodes) {
                // The same three fields as in PageMarks, such as "121:on:yes" for a pre-read board
                // and "100:mixed:-" for a group.
                out << QStringLiteral("%1:%2:%3")
                           .arg(n.nBoardId)
                           .arg(QString::fromLatin1(CheckMarkText(n.check)))
                           .arg(n.bGroup ? QStringLiteral("-") : n.bPreload ? QStringLiteral("yes") : QStringLiteral("no"));
                walk(n.children);
            }
        };
        walk(tree.Roots());
        return out;
    }
    // A row's id is "top" followed by the name on the ranking page, so "C++" gives "topC++:false"
    // while its board is unchecked.
    static QStringList RankingRows(CBoardConfDlg& dlg)
    {
        return RunScript(dlg.View(), QStringLiteral("Array.from(document.querySelectorAll('#checked_list tr')).map(r => "
                                                    "r.id + ':' + r.hasAttribute('checked'))"))
            .toStringList();
    }

    std::optional<CommittedBoardTree> WaitForCommittedTree()
    {
        Message msg;
        // Looks at one message only. Any other message that arrives first counts as a failure and
        // is not skipped, which also shows that the tree is the first thing the forum view hears.
        if (!notify->GetFor(msg, 10s).value_or(false) || msg.id != WM_BOARD_LIST_READY)
            return std::nullopt;
        auto tree = msg.Take<CommittedBoardTree>();
        if (!tree)
            return std::nullopt;
        return std::move(*tree);
    }

    // Reads the table, not the dialog, so it shows only what the thread has committed.
    int Select(int id) { return static_cast<int>(data.ExecScalar("SELECT select_set FROM board_inf WHERE board_id = ?", {id}).value); }
    int PreloadOf(int id) { return static_cast<int>(data.ExecScalar("SELECT preload FROM board_inf WHERE board_id = ?", {id}).value); }

    // Members are destroyed from last to first: the thread goes before the queue, the list of
    // addresses and the databases it uses, and the folder goes last, when the database files in it
    // are closed.
    test::TempDir dir;
    Database data, conf;
    // Guards fetched, which the configuration thread writes and a test reads.
    std::mutex fetchMutex;
    std::vector<std::string> fetched;
    std::shared_ptr<MessageQueue> notify;
    std::unique_ptr<CBoardConfThread> thread;
    std::vector<BoardConfSite> sites;
};

QString ClickBoard(int id)
{
    return QStringLiteral("document.querySelector('li.leaf[boardid=\"%1\"] .label').click()").arg(id);
}
// The child selectors keep the match on the group's own row. Without them a check box of a nested
// group could be meant.
QString ClickGroupCheck(int id)
{
    return QStringLiteral("document.querySelector('li.node[boardid=\"%1\"] > .row > .check').click()").arg(id);
}
QString ClickGroupName(int id)
{
    return QStringLiteral("document.querySelector('li.node[boardid=\"%1\"] > .row > .label').click()").arg(id);
}
// The page reacts to the release of button 2. The event has to bubble, so that a handler on an
// element further out hears it too.
QString RightClickBoard(int id)
{
    return QStringLiteral("document.querySelector('li.leaf[boardid=\"%1\"] .label').dispatchEvent("
                          "new MouseEvent('mouseup', {button: 2, bubbles: true}))")
        .arg(id);
}
// Looks the row up by its id and not by a selector, so names such as "C++" need no escaping.
QString ClickRankingRow(const QString& name)
{
    return QStringLiteral("document.getElementById('top%1').cells[1].click()").arg(name);
}

TEST_F(BoardConfDlgTest, CheckMarkRulesOnTheRealPage)
{
    // Each row acts on a part of the tree that no other row touches, so the rows run one after the
    // other in one dialog and each adds exactly its own changes.
    struct Row
    {
        const char* what;
        QString script;
        // The exact changes in the order they are recorded: the clicked item first, then the
        // parents whose mark follows from it.
        BoardConfChanges changes;
        std::vector<std::pair<int, const char*>> marks; // id -> "check:preload" after the action
        std::vector<const char*> ranking;               // ranking rows "id:checked" after the action
    };
    // In the first row group 100 is mixed: 101 is on and 102 off. Checking 102 leaves no board
    // off, so two changes follow, 102 on and 100 on. In the third row board 121 is pre-read, so
    // unchecking it records three: its mark, its pre-read mark and group 120, which becomes mixed
    // because 122 is still on. A mixed group that is clicked goes off, an unchecked one goes on,
    // each with everything inside it.
    const std::vector<Row> rows = {
        {"checking the last unchecked board of a group turns the group on", ClickBoard(102),
         {Check(102, 2, 1), Check(100, 2, 1)}, {{102, "on:no"}, {100, "on:-"}, {101, "on:no"}}, {}},
        {"unchecking one board of a fully checked group makes it mixed", ClickBoard(112),
         {Check(112, 2, 0), Check(110, 2, 2)}, {{112, "off:no"}, {110, "mixed:-"}, {111, "on:no"}}, {}},
        {"unchecking a pre-read board clears its pre-read mark", ClickBoard(121),
         {Check(121, 2, 0), Check(121, 0, 0), Check(120, 2, 2)}, {{121, "off:no"}, {120, "mixed:-"}},
         {"topPre:false"}},
        {"a mixed group turns off with everything inside it", ClickGroupCheck(130),
         {Check(130, 1, 0), Check(130, 2, 0)}, {{130, "off:-"}, {131, "off:no"}, {132, "off:-"}, {1321, "off:no"}}, {}},
        {"checking a sub-group recomputes its parent", ClickGroupCheck(142),
         {Check(142, 1, 1), Check(142, 2, 1), Check(140, 2, 1)}, {{142, "on:-"}, {1421, "on:no"}, {140, "on:-"}}, {}},
        {"a click on a group's name toggles nothing", ClickGroupName(150), {}, {{150, "off:-"}, {151, "off:no"}}, {}},
        {"a right-click on an unchecked board changes nothing", RightClickBoard(160), {}, {{160, "off:no"}}, {}},
        {"a right-click on a checked board flips its pre-read mark", RightClickBoard(170), {Preload(170, 1)},
         {{170, "on:yes"}}, {}},
        {"a ranking row click toggles the same board", ClickRankingRow(QStringLiteral("Ranked")), {Check(180, 2, 1)},
         {{180, "on:no"}}, {"topRanked:true"}},
        {"a ranking row without a board does nothing", ClickRankingRow(QStringLiteral("Nowhere")), {}, {},
         {"topNowhere:false"}},
    };
    auto dlg = Open();
    ChooseSite(*dlg, 1);
    EXPECT_EQ(RankingRows(*dlg),
              test::Texts({"topLinux:true", "topC++:false", "topFood:true", "topNowhere:false", "topPre:true",
                           "topRanked:false"}))
        << "the ranking list starts in line with the tree";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The dialog keeps one growing list, so the row's own changes are those past this index.
        // The first row adds 2, so the second row's changes start at index 2.
        const size_t before = dlg->PendingChanges().size();
        Act(*dlg, row.script);
        const BoardConfChanges added(dlg->PendingChanges().begin() + static_cast<std::ptrdiff_t>(before),
                                     dlg->PendingChanges().end());
        EXPECT_EQ(added, row.changes) << Describe(added);
        const CBoardConfTree* tree = dlg->SiteTree(1);
        ASSERT_NE(tree, nullptr);
        const QStringList model = ModelMarks(*tree);
        for (const auto& [id, mark] : row.marks)
            EXPECT_TRUE(model.contains(QStringLiteral("%1:%2").arg(id).arg(QString::fromLatin1(mark))))
                << id << " " << mark << " in " << model.join(QLatin1Char(' ')).toStdString();
        // Compares all items, not just those the row names, so a mark that changed elsewhere on
        // the page alone is caught.
        EXPECT_EQ(PageMarks(*dlg), model) << "the page shows the model";
        const QStringList ranking = RankingRows(*dlg);
        for (const char* expected : row.ranking)
            EXPECT_TRUE(ranking.contains(QString::fromUtf8(expected))) << expected;
    }
    // Leaves the dialog without OK and ends the thread before the table is read, so no late write
    // could escape the checks.
    dlg->reject();
    thread->Stop();
    EXPECT_EQ(Select(102), 0) << "nothing was committed";
    EXPECT_EQ(PreloadOf(121), 1);
}

TEST_F(BoardConfDlgTest, MessagesGoToTheThreadInOrderAndOnlyOkHandsThemOver)
{
    auto queue = std::make_shared<MessageQueue>();
    auto dlg = Open(queue);
    Message msg;
    ASSERT_TRUE(queue->Peek(msg));
    ASSERT_EQ(msg.id, WM_BOARDCONF_SET_TARGET);
    // Takes the payload out of the message and keeps it: through its sink the test later answers
    // in the thread's place.
    auto target = msg.Take<BoardConfTarget>();
    ASSERT_TRUE(target && target->sink);
    EXPECT_FALSE(queue->Peek(msg)) << "nothing else before a site is chosen";

    // ChooseSite is of no use here, since it waits for a tree and nobody has answered yet.
    RunScript(dlg->View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"1\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return queue->Pending() == 1; }));
    ASSERT_TRUE(queue->Peek(msg));
    EXPECT_EQ(msg.id, WM_BOARDCONF_IMPORT_MAP);
    EXPECT_EQ(msg.wParam, 1);
    ASSERT_TRUE(WaitForView(dlg->View()));
    EXPECT_TRUE(dlg->Busy());
    // Three page states in one text: the mask's display is not set to "none", the tree's is, and
    // the progress element exists. An empty first part gives the leading comma.
    EXPECT_EQ(RunScript(dlg->View(), QStringLiteral("[document.getElementById('mask').style.display, "
                                                    "document.getElementById('real').style.display, "
                                                    "!!document.getElementById('progress')].join()"))
                  .toString(),
              QStringLiteral(",none,true"))
        << "the busy mask covers the tree while the import runs";

    // The thread's answers, through the sink it was given: a failed ranking, then the boards.
    target->sink->Post(Message(WM_BOARD_MAP_IMPORTED, 1));
    // Boards are keyed by the id of their group, with 0 for the top level. Group 5 holds board 6,
    // and the record of type 3 stands beside the group to show that it does not become a tree
    // item.
    GroupBoards boards;
    boards[0] = {BoardInfo{5, 1, "G", "", 0, 0, 0, 1, 0}, BoardInfo{7, 3, "odd type", "", 0, 0, 0, 1, 0}};
    boards[5] = {BoardInfo{6, 2, "B", "/b6", 0, 0, 0, 1, 5}};
    auto ready = std::make_unique<BoardListReady>();
    ready->bbs_id = 1;
    ready->boards = boards;
    target->sink->Post(Message::With(WM_BOARD_LIST_READY, std::move(ready), 1));
    ASSERT_TRUE(WaitFor([&] { return dlg->SiteTree(1) && !dlg->Busy(); }));
    ASSERT_TRUE(WaitForView(dlg->View()));
    // The import message above carried no ranking, so the column has to show the failure text
    // although the boards arrived.
    EXPECT_EQ(RunScript(dlg->View(), QStringLiteral("[document.getElementById('mask').style.display, "
                                                    "!!document.getElementById('progress'), "
                                                    "document.getElementById('checked_list').textContent].join()"))
                  .toString(),
              QStringLiteral("none,false,获取版块排名列表失败:("));
    EXPECT_EQ(PageMarks(*dlg), test::Texts({"5:off:-", "6:off:no"})) << "records of other types are skipped";

    // Board 6 is the only one in group 5, so checking it turns the group on as well. With the
    // pre-read mark this makes three changes, and the queue must still be empty.
    Act(*dlg, ClickBoard(6) + QStringLiteral(";") + RightClickBoard(6));
    EXPECT_FALSE(queue->Peek(msg)) << "changes stay in the dialog until OK";

    // Away to site 2 and back to site 1: one import per site, and site 1 as it was left.
    RunScript(dlg->View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"2\"]').click()"));
    // Site 2's import request is read but never answered. The site stays without a tree, which the
    // last checks of this test build on.
    ASSERT_TRUE(WaitFor([&] { return queue->Pending() == 1; }));
    ASSERT_TRUE(queue->Peek(msg));
    EXPECT_EQ(msg.id, WM_BOARDCONF_IMPORT_MAP);
    EXPECT_EQ(msg.wParam, 2);
    ChooseSite(*dlg, 1);
    EXPECT_EQ(queue->Pending(), 0u) << "a site shown before is not imported again";
    EXPECT_EQ(PageMarks(*dlg), test::Texts({"5:on:-", "6:on:yes"}));

    RunScript(dlg->View(), QStringLiteral("document.getElementById('WIN_OK').click()"));
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    std::vector<std::pair<uint32_t, std::string>> sent;
    while (queue->Peek(msg)) {
        std::string what;
        // A message is described by whichever payload it holds. The commit carries the options
        // markup of the sites in place of a change.
        if (auto* change = msg.Payload<BoardSelectChange>())
            what = Describe({{msg.id, *change}});
        if (auto* options = msg.Payload<SiteOptions>()) {
            for (const auto& [site, markup] : options->markup)
                what += std::to_string(site) + "=" + markup;
        }
        sent.emplace_back(msg.id, what);
    }
    // The three changes in the order they were made, then the commit. The commit has to be last,
    // since the thread handles the messages in order.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second, Describe({Check(6, 2, 1)}));
    EXPECT_EQ(sent[1].second, Describe({Check(5, 2, 1)}));
    EXPECT_EQ(sent[2].first, WM_BOARDCONF_SELECT_GROUP) << "a pre-read mark";
    EXPECT_EQ(sent[2].second, Describe({Preload(6, 1)}));
    EXPECT_EQ(sent[3].first, WM_BOARDCONF_COMMIT);
    EXPECT_EQ(sent[3].second.rfind("1=<options", 0), 0u) << "only the site whose tree arrived: " << sent[3].second;
    EXPECT_EQ(sent[3].second.find("2="), std::string::npos) << "site 2 never showed a tree and keeps its own";
}

TEST_F(BoardConfDlgTest, SwitchingSitesKeepsTheMarks)
{
    auto dlg = Open();
    ChooseSite(*dlg, 1);
    // The check comes first: a right-click on a board that is still off would change nothing.
    Act(*dlg, ClickBoard(12) + QStringLiteral(";") + RightClickBoard(12));
    const QStringList siteOne = PageMarks(*dlg);
    ASSERT_TRUE(siteOne.contains(QStringLiteral("12:on:yes")));

    ChooseSite(*dlg, 2);
    EXPECT_EQ(PageMarks(*dlg), test::Texts({"60:off:-", "61:off:no"}));
    EXPECT_EQ(RunScript(dlg->View(), QStringLiteral("document.getElementById('checked_list').textContent")).toString(),
              QStringLiteral("获取版块排名列表失败:("));
    EXPECT_EQ(RunScript(dlg->View(), QStringLiteral("document.querySelector('#site_links [status=\"yes\"]').textContent"))
                  .toString(),
              QStringLiteral("Sports <site>"));
    Act(*dlg, ClickGroupCheck(60));

    ChooseSite(*dlg, 1);
    EXPECT_EQ(PageMarks(*dlg), siteOne);
    // Index 1 is the second entry of the ranking page. It is checked although its row was built
    // anew, because the marks follow the tree and board 12 is on there.
    EXPECT_EQ(RankingRows(*dlg).value(1), QStringLiteral("topC++:true")) << "site 1's own ranking again";
    ChooseSite(*dlg, 2);
    EXPECT_EQ(PageMarks(*dlg), test::Texts({"60:on:-", "61:on:no"}));
    // The thread writes this list, so it is read under the lock. Two visits to site 1 must have
    // left a single request for its ranking.
    std::lock_guard lock(fetchMutex);
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "http://ranking/1"), 1) << "each site imported once";
}

TEST_F(BoardConfDlgTest, OkCommitsToTheTableAndHandsTheEscapedTreeToTheForumView)
{
    auto dlg = Open();
    ChooseSite(*dlg, 1);
    // The first part must be the name unchanged, the second counts images in the tree, and the
    // third is the page's title. Had the name been read as markup, all three would differ.
    EXPECT_EQ(RunScript(dlg->View(), QStringLiteral("[document.querySelector('li[boardid=\"50\"] .label').textContent, "
                                                    "document.querySelectorAll('#select-with-checks img').length, "
                                                    "document.title].join('|')"))
                  .toString(),
              QString::fromUtf8(kHostileName) + QStringLiteral("|0|论坛版块配置"))
        << "a board's name is text on the page, never markup";
    // Board 12 turns group 10 on, as 11 was on already. Board 50 has no group. Unchecking 21 also
    // ends its pre-reading and makes group 20 mixed, since 22 stays on.
    Act(*dlg, ClickBoard(12) + QStringLiteral(";") + ClickBoard(50) + QStringLiteral(";") + ClickBoard(21));
    RunScript(dlg->View(), QStringLiteral("document.getElementById('WIN_OK').click()"));
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));

    // OK only queues the changes, and the thread writes them in its own time. The table is
    // therefore read after this message and not straight after the dialog closed.
    auto tree = WaitForCommittedTree();
    ASSERT_TRUE(tree);
    // Checked first, because the subscript on the next line would otherwise add an empty entry for
    // site 1.
    ASSERT_EQ(tree->siteOptions.count(1), 1u);
    const std::string& markup = tree->siteOptions[1];
    EXPECT_NE(markup.find("boardid=\"12\""), std::string::npos) << markup;
    EXPECT_EQ(markup.find("boardid=\"21\""), std::string::npos) << "unchecked boards are left out";
    EXPECT_EQ(markup.find("<img"), std::string::npos) << markup;
    EXPECT_NE(markup.find("&lt;img src=x onerror=&quot;"), std::string::npos) << markup;
    EXPECT_TRUE(tree->emptySites.empty());
    EXPECT_EQ(Select(12), 1);
    EXPECT_EQ(Select(10), 1) << "the group's own row follows its mark";
    EXPECT_EQ(Select(50), 1);
    EXPECT_EQ(Select(21), 0);
    EXPECT_EQ(PreloadOf(21), 0) << "an unchecked board is no longer pre-read";
    EXPECT_EQ(Select(20), 2);
}

TEST_F(BoardConfDlgTest, LeavingWithoutOkWritesNothingNowOrLater)
{
    // The last entry sends Enter and then clicks OK in the same script: Enter has cancelled the
    // dialog by then, and the click that follows must not turn this into an acceptance.
    const std::vector<std::pair<const char*, QString>> exits = {
        {"cancel button", QStringLiteral("document.getElementById('WIN_CANCEL').click()")},
        {"Enter key", QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}))")},
        {"Escape key", QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")},
        {"Enter on the OK button", QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));"
                                                  "document.getElementById('WIN_OK').click()")},
    };
    for (const auto& [what, script] : exits) {
        SCOPED_TRACE(what);
        auto dlg = Open();
        ChooseSite(*dlg, 1);
        Act(*dlg, ClickBoard(12) + QStringLiteral(";") + ClickGroupCheck(30) + QStringLiteral(";") + RightClickBoard(11));
        // Five changes: board 12 and its group 10, two for group 30, which goes from mixed to off,
        // and the pre-read mark of 11. This makes sure there was something to discard.
        ASSERT_EQ(dlg->PendingChanges().size(), 5u);
        RunScript(dlg->View(), script);
        ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
        EXPECT_NE(dlg->result(), QDialog::Accepted);
    }
    // A later dialog confirmed without changes commits nothing that was cancelled.
    auto dlg = Open();
    RunScript(dlg->View(), QStringLiteral("document.getElementById('WIN_OK').click()"));
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
    // Ends the thread before the table is read, so the result does not depend on how far it has
    // come with the commit.
    thread->Stop();
    EXPECT_EQ(Select(12), 0);
    EXPECT_EQ(Select(30), 2);
    EXPECT_EQ(Select(31), 1);
    EXPECT_EQ(PreloadOf(11), 0);
    Message msg;
    EXPECT_FALSE(notify->Peek(msg)) << "no site was shown, so the forum view gets no tree";
}

// Sites whose board pages cannot be had, through the real thread and its real page fetch: an
// address that cannot be parsed (a home whose port was never filled in), a server that takes the
// connection and never answers, and a site with no ranking address. Each one's import ends: the
// busy mask comes down, the ranking column says it failed where a ranking page failed and shows
// nothing for the site that has none, and the dialog stays usable.
TEST_F(BoardConfDlgTest, ASiteThatCannotBeReadEndsItsWaitWithTheFailureText)
{
    test::FakeForum silent;
    ASSERT_TRUE(silent.Running());
    ASSERT_TRUE(silent.Script(R"({"routes":[{"prefix":"/","delay":600}]})"));
    const std::string unparsable = "http://127.0.0.1:@PORT@/classic/boards.html";
    // ranking is the text expected in the ranking column, empty for the site that has no ranking
    // address.
    struct Site
    {
        int id;
        std::string mapUrl, topUrl;
        int mapUpdate;
        QString ranking;
    } sitesToRead[] = {
        {3, unparsable, unparsable, 1, QStringLiteral("获取版块排名列表失败:(")},            // no boards yet
        {4, silent.BaseUrl() + "/boards.html", silent.BaseUrl() + "/top.html", 1,
         QStringLiteral("获取版块排名列表失败:(")},                                          // no answer
        {5, "", "", 0, QString()},                                                          // no ranking page
    };
    for (const Site& site : sitesToRead) {
        ASSERT_TRUE(conf.ExecDML("INSERT INTO topic_conf (bbs_id, name, forum_url) VALUES (?, ?, ?)",
                                 {site.id, "site " + std::to_string(site.id), "http://site" + std::to_string(site.id)}));
        ASSERT_TRUE(conf.ExecDML("INSERT INTO board_conf (bbs_id, map_update, map_url, map_group_class, map_group_inf, "
                                 "map_item_inf, top_url, top_inf) VALUES (?, ?, ?, 0, ?, ?, ?, ?)",
                                 {site.id, site.mapUpdate, site.mapUrl, std::string("<g>([^<]*)</g>"),
                                  std::string("<b href=\"([^\"]*)\">([^<]*)</b>"), site.topUrl,
                                  std::string("<li v=\"([^\"]*)\">([^<]*)</li>")}));
    }
    // Site 5 is not updated from a map page, so its one board has to be in the table already. It
    // is what the click at the end acts on.
    ASSERT_TRUE(data.ExecDML("INSERT INTO board_inf (board_id, type, name, href, select_set, preload, bbs_id, group_id) "
                             "VALUES (500, 2, 'Only', '/b/500', 0, 0, 5, 0)"));
    // The old thread is stopped explicitly because the assignment below starts the new one before
    // it destroys the old. Both use the same Database objects and must not run together.
    thread->Stop();
    thread = CBoardConfThread::Start({&data, &conf, fs::path(dir.Path()) / "origin", {}}, notify);
    ASSERT_NE(thread, nullptr);
    // Read again so that the dialog offers the three sites added above.
    sites = LoadBoardConfSites(conf);

    auto dlg = Open();
    for (const Site& site : sitesToRead) {
        SCOPED_TRACE(site.id);
        // Clicks directly and waits in steps, because ChooseSite would insist on a tree within the
        // usual time.
        RunScript(dlg->View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"%1\"]').click()").arg(site.id));
        ASSERT_TRUE(WaitFor([&] { return dlg->CurrentSite() == site.id; }));
        // The silent server's page ends at the board map's time limit.
        EXPECT_TRUE(WaitFor([&] { return !dlg->Busy(); }, 60000)) << "the busy mask stays";
        ASSERT_TRUE(WaitForView(dlg->View()));
        // The page is updated after the dialog's own state, so its text is polled and not read
        // once. The computed style is used, which gives the mask's display however it was set.
        EXPECT_TRUE(WaitFor([&] {
            return RunScript(dlg->View(), QStringLiteral("[getComputedStyle(document.getElementById('mask')).display, "
                                                         "document.getElementById('checked_list').textContent].join()"))
                       .toString() == QStringLiteral("none,") + site.ranking;
        })) << "the ranking column does not say " << site.ranking.toStdString();
    }
    // Usable: the board of site 5 is checked with a click.
    Act(*dlg, ClickBoard(500));
    EXPECT_EQ(PageMarks(*dlg), test::Texts({"500:on:no"}));
}

// The dialog goes while the thread still holds its sink: what the thread posts then is dropped.
TEST_F(BoardConfDlgTest, TheDialogsSinkIsShutWhenTheDialogGoes)
{
    auto queue = std::make_shared<MessageQueue>();
    auto dlg = Open(queue);
    Message msg;
    ASSERT_TRUE(queue->Peek(msg));
    auto target = msg.Take<BoardConfTarget>();
    ASSERT_TRUE(target && target->sink);
    // Accepted while the dialog exists but not handled yet, as no events are processed before the
    // dialog is destroyed. This is the message that the last line of the test lets through.
    EXPECT_TRUE(target->sink->Post(Message(WM_BOARD_MAP_IMPORTED, 1)));
    dlg.reset();
    // The test still holds the sink, so the object is valid; only its delivery has ended, and Post
    // says so.
    EXPECT_FALSE(target->sink->Post(Message(WM_BOARD_MAP_IMPORTED, 1)));
    QCoreApplication::processEvents(); // what was queued before is dropped, not run on the gone dialog
}

TEST_F(BoardConfDlgTest, TheTitleBarDragsTheWindowAndItsButtonsDoNot)
{
    auto dlg = Open();
    CTitleBarDrag* bar = dlg->TitleBar();
    ASSERT_TRUE(WaitFor([&] { return bar->IsCaption(QPoint(20, 10)); })) << "the page reported its title bar";
    ASSERT_TRUE(test::WaitForPageLayout(dlg->View()->Page())) << "the page never took the dialog's size";
    const QVariant ok = RunScript(dlg->View(), QStringLiteral("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                                                              "document.getElementById('WIN_OK').getBoundingClientRect())"));
    const QPoint okCentre(ok.toList().value(0).toInt(), ok.toList().value(1).toInt());
    // The page reports its title bar again after each resize: the report of this size may come later.
    EXPECT_TRUE(WaitFor([&] { return !bar->IsCaption(okCentre); })) << "a button on the title bar stays a button";
    EXPECT_FALSE(bar->IsCaption(QPoint(20, 200))) << "the tree area is not the title bar";

    // Mouse events must go to the widget inside the web view that takes its input, which the view
    // names as its focus proxy. Sent to the view itself they would not reach the page.
    QWidget* surface = dlg->View()->findChild<QWebEngineView*>()->focusProxy();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QPoint start = dlg->pos();
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(20, 10));
    // The virtual display has no window manager to move windows, so the dialog follows the mouse.
    ASSERT_TRUE(bar->Dragging());
    QTest::mouseMove(surface, QPoint(60, 40));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(60, 40));
    // The mouse goes from (20, 10) to (60, 40), so the window must move by exactly (40, 30). The
    // wait allows for a move that takes effect a little later.
    EXPECT_TRUE(WaitFor([&] { return dlg->pos() == start + QPoint(40, 30); })) << dlg->pos().x() << "," << dlg->pos().y();
    EXPECT_FALSE(bar->Dragging());
    const QPoint before = dlg->pos();
    // The same press on the OK button must not start a drag. That the dialog closes shows that the
    // page received the click, and the unchanged position shows that nothing was moved on the way.
    QTest::mousePress(surface, Qt::LeftButton, {}, okCentre);
    EXPECT_FALSE(bar->Dragging());
    QTest::mouseRelease(surface, Qt::LeftButton, {}, okCentre);
    EXPECT_TRUE(WaitFor([&] { return !dlg->isVisible(); })) << "the press reached the button";
    EXPECT_EQ(dlg->pos(), before);
}

} // namespace
} // namespace palaver
