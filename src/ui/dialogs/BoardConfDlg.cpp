/*
 * Connects the board configuration page with the board-configuration thread. Page input enters
 * through OnViewEvent and thread answers through HandleThreadMessage; both update the dialog's
 * state and redraw by sending whole values to the view from the Show methods. That state sits in
 * maps keyed by site id, so an answer for a site not on screen is stored and drawn once that site
 * is chosen. Tree edits apply at once, while their records wait in m_changes until OnOk posts them
 * ahead of the commit. The constructor ends by posting the sink as the thread's target, before a
 * site can be chosen.
 */
#include "BoardConfDlg.h"

#include "Database.h"
#include "MainWindowSink.h"
#include "Messages.h"
#include "TitleBarDrag.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QJsonArray>
#include <QVBoxLayout>
#include <algorithm>

namespace palaver {

namespace {

// The size is passed along, so the text is decoded to its full length and not just up to a first
// zero byte.
QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Turns nodes into the array the page draws, calling itself for a group's children so that nesting
// and order stay those of the tree. A group carries children; a board carries href, preload and
// loaded instead.
QJsonArray NodesJson(const std::vector<BoardNode>& nodes)
{
    QJsonArray out;
    for (const BoardNode& node : nodes) {
        QJsonObject item{{QStringLiteral("id"), node.nBoardId},
                         {QStringLiteral("group"), node.bGroup},
                         {QStringLiteral("name"), Utf8(node.strName)},
                         {QStringLiteral("check"), QString::fromLatin1(CheckMarkText(node.check))}};
        if (node.bGroup) {
            item.insert(QStringLiteral("children"), NodesJson(node.children));
        } else {
            item.insert(QStringLiteral("href"), Utf8(node.strHref));
            item.insert(QStringLiteral("preload"), node.bPreload);
            item.insert(QStringLiteral("loaded"), node.bLoaded);
        }
        out.append(item);
    }
    return out;
}

// The decimal site id of a link's attribute text; 0 when it is absent or not a number.
int SiteIdFromText(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    // Text such as " 12 " gives 12 and "12a" gives 0, which ChooseSite takes as no site.
    return ok ? value : 0;
}

} // namespace

std::vector<BoardConfSite> LoadBoardConfSites(Database& confDb)
{
    std::vector<BoardConfSite> sites;
    Query q = confDb.ExecQuery("SELECT t.bbs_id AS bbs_id, t.name AS name FROM topic_conf t "
                               "JOIN board_conf b ON b.bbs_id = t.bbs_id ORDER BY t.bbs_id");
    // Ok() is tested before the first row and again before each later one, so a query that fails
    // yields an empty list.
    for (; q.Ok() && !q.Eof(); q.NextRow())
        sites.push_back({q.GetIntField("bbs_id"), q.GetStringField("name")});
    return sites;
}

CBoardConfDlg::CBoardConfDlg(CWebProfiles& profiles, std::shared_ptr<MessageQueue> boardConfQueue,
                             std::vector<BoardConfSite> sites, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_boardConfQueue(std::move(boardConfQueue)),
      m_sites(std::move(sites))
{
    setWindowTitle(QStringLiteral("论坛版块配置"));
    resize(900, 548);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CViewHost(QStringLiteral("boards/boardconf_center.htm"), profiles.Views(),
                           profiles.Roots().resourceRoot, this);
    layout->addWidget(m_view);
    m_titleBar = new CTitleBarDrag(this, m_view);
    connect(m_view, &CViewHost::viewEvent, this, &CBoardConfDlg::OnViewEvent);
    // The sink must exist before the WM_BOARDCONF_SET_TARGET message below shares it with the
    // thread. Its handler captures this, which is why the destructor shuts the sink down.
    m_sink = std::make_shared<CMainWindowSink>(this, [this](Message& msg) { return HandleThreadMessage(msg); });

    // With no site chosen yet, these send the site list, an empty tree, an empty ranking and a
    // busy flag of false.
    ShowSites();
    ShowTree();
    ShowRanking();
    ShowBusy();
    if (!m_view->Load())
        return; // the failure was shown; the dialog stays empty and Escape still ends it
    if (parent)
        move(parent->window()->frameGeometry().center() - rect().center());
    Post(Message::With(WM_BOARDCONF_SET_TARGET, std::make_unique<BoardConfTarget>(BoardConfTarget{m_sink})));
}

CBoardConfDlg::~CBoardConfDlg()
{
    // The board-configuration thread keeps the sink as its target until the next dialog names
    // another: what it posts from now on is dropped.
    m_sink->BeginShutdown();
}

// The pointer stays valid for the dialog's lifetime: trees are added to the map but not erased or
// replaced, and a std::map does not move its elements.
const CBoardConfTree* CBoardConfDlg::SiteTree(int nBbsId) const
{
    auto it = m_trees.find(nBbsId);
    return it == m_trees.end() ? nullptr : &it->second;
}

// Without a queue the message is dropped, while the dialog's own state still changes as usual.
void CBoardConfDlg::Post(Message msg)
{
    if (m_boardConfQueue)
        m_boardConfQueue->Post(std::move(msg));
}

void CBoardConfDlg::ChooseSite(int nBbsId)
{
    const bool offered = std::any_of(m_sites.begin(), m_sites.end(),
                                     [nBbsId](const BoardConfSite& site) { return site.nBbsId == nBbsId; });
    if (nBbsId != 0 && !offered)
        return; // only the sites the dialog lists
    // The insert succeeds just the first time, so a site is asked for at most once per dialog.
    // Choosing 3, then 5, then 3 again before any boards arrive posts two imports; the second
    // visit to 3 only waits.
    if (nBbsId != 0 && !m_trees.count(nBbsId) && m_requested.insert(nBbsId).second)
        Post(Message(WM_BOARDCONF_IMPORT_MAP, nBbsId));
    m_nCurrentSite = nBbsId;
    ShowSites();
    ShowTree();
    ShowRanking();
    ShowBusy();
}

// Files an answer under the site id in wParam and redraws only if that site is still the current
// one, as the user may have moved on meanwhile. The ranking and the boards come as separate
// messages, and either may arrive first.
intptr_t CBoardConfDlg::HandleThreadMessage(Message& msg)
{
    const int nBbsId = static_cast<int>(msg.wParam);
    if (msg.id == WM_BOARD_MAP_IMPORTED) {
        Ranking& ranking = m_rankings[nBbsId];
        ranking.bArrived = true;
        // A message without a list counts as a failed ranking. It is stored with no rows, so
        // ShowRanking can tell it from one that has not arrived.
        auto entries = msg.Take<TopBoardList>();
        ranking.bFailed = !entries;
        ranking.entries = entries ? std::move(*entries) : TopBoardList();
        if (nBbsId == m_nCurrentSite)
            ShowRanking();
        return 0;
    }
    if (msg.id != WM_BOARD_LIST_READY)
        return 0;
    auto ready = msg.Take<BoardListReady>();
    // A site's boards arrive once per dialog; a tree the user has already changed is never replaced.
    if (ready && nBbsId != 0 && !m_trees.count(nBbsId))
        m_trees.emplace(nBbsId, CBoardConfTree::FromBoards(nBbsId, ready->boards));
    // Problems are stored even when an existing tree was kept, so they follow the latest answer.
    if (ready && nBbsId != 0)
        m_problems[nBbsId] = std::move(ready->problems);
    if (nBbsId == m_nCurrentSite) {
        m_bProgressShown = false;
        ShowTree();
        // The checked flags of the ranking rows are read from the tree, so rows drawn before the
        // boards came must be sent again.
        ShowRanking();
        ShowBusy();
    }
    return 0;
}

// Appends a toggle's records to the one list shared by all sites and redraws. An empty list means
// the tree did not change, so the page is left alone. The ranking is redrawn too, because the
// toggled boards may be listed there.
void CBoardConfDlg::Record(BoardConfChanges changes)
{
    if (changes.empty())
        return;
    m_changes.insert(m_changes.end(), changes.begin(), changes.end());
    ShowTree();
    ShowRanking();
}

// With no site chosen, or before its boards have arrived, no tree is found and the click has no
// effect.
void CBoardConfDlg::ToggleCheck(int nBoardId)
{
    auto it = m_trees.find(m_nCurrentSite);
    if (it != m_trees.end())
        Record(it->second.ToggleCheck(nBoardId));
}

void CBoardConfDlg::TogglePreload(int nBoardId)
{
    auto it = m_trees.find(m_nCurrentSite);
    if (it != m_trees.end())
        Record(it->second.TogglePreload(nBoardId));
}

// Goes through ToggleCheck with the board's id, so a click in the ranking makes the same records
// and group updates as one in the tree. A name without a board in the tree changes nothing.
void CBoardConfDlg::ToggleRankingRow(const std::string& strName)
{
    auto it = m_trees.find(m_nCurrentSite);
    if (it == m_trees.end())
        return;
    if (const BoardNode* board = it->second.FindBoardByName(strName))
        ToggleCheck(board->nBoardId);
}

// The records must be posted before the commit, since the commit is what gets them written. It is
// posted even when no change was made.
void CBoardConfDlg::OnOk()
{
    for (const BoardConfChange& change : m_changes)
        Post(Message::With(change.nMessage, std::make_unique<BoardSelectChange>(change.change)));
    m_changes.clear();
    // Only trees that were shown go on: a site whose boards never arrived keeps its board tree.
    auto options = std::make_unique<SiteOptions>();
    for (const auto& [nBbsId, tree] : m_trees)
        options->markup[nBbsId] = tree.Markup();
    Post(Message::With(WM_BOARDCONF_COMMIT, std::move(options)));
    accept();
}

// accept() and reject() both end here, so each way out sets the flag OnViewEvent tests. It is set
// before the base call so that events handled during closing are already ignored.
void CBoardConfDlg::done(int result)
{
    m_bEnded = true;
    QDialog::done(result);
}

void CBoardConfDlg::OnViewEvent(const QString& name, const QJsonObject& state)
{
    if (m_bEnded)
        return; // e.g. the click that follows Enter on the OK button must not commit
    // A missing or non-numeric value reads as 0.
    const auto boardId = [&state] { return state.value(QStringLiteral("boardid")).toInt(); };
    if (name == QLatin1String("site")) {
        ChooseSite(SiteIdFromText(state.value(QStringLiteral("bbs_id")).toString()));
    } else if (name == QLatin1String("toggle")) {
        ToggleCheck(boardId());
    } else if (name == QLatin1String("preload")) {
        TogglePreload(boardId());
    } else if (name == QLatin1String("rank")) {
        // A row's id is "top" followed by the board's name.
        const QString rowId = state.value(QStringLiteral("id")).toString();
        // For example, "topMusic" toggles the board "Music"; an id without the prefix is ignored.
        if (rowId.startsWith(QLatin1String("top")))
            ToggleRankingRow(rowId.mid(3).toStdString());
    } else if (name == QLatin1String("button")) {
        const QString id = state.value(QStringLiteral("id")).toString();
        if (id == QLatin1String("WIN_OK"))
            OnOk();
        else if (id == QLatin1String("WIN_CANCEL"))
            reject();
    } else if (name == QLatin1String("key")) {
        const int code = state.value(QStringLiteral("code")).toInt();
        // Enter ends the dialog with 0, the value of QDialog::Rejected, and posts nothing.
        if (code == 13)
            done(0);
        else if (code == 27)
            reject();
    } else if (name == QLatin1String("layout")) {
        m_titleBar->SetAreas(state);
    }
}

void CBoardConfDlg::ShowSites()
{
    QJsonArray sites;
    for (const BoardConfSite& site : m_sites)
        sites.append(QJsonObject{{QStringLiteral("id"), site.nBbsId}, {QStringLiteral("name"), Utf8(site.strName)}});
    m_view->SetValue(QStringLiteral("sites"), sites);
    m_view->SetValue(QStringLiteral("current"), m_nCurrentSite);
}

// A site without a tree gets an empty array, which clears what the previously shown site left on
// the page. The same holds for its problems.
void CBoardConfDlg::ShowTree()
{
    const CBoardConfTree* tree = SiteTree(m_nCurrentSite);
    m_view->SetValue(QStringLiteral("tree"), tree ? NodesJson(tree->Roots()) : QJsonArray());
    QJsonArray problems;
    if (auto it = m_problems.find(m_nCurrentSite); it != m_problems.end())
        for (const std::string& problem : it->second)
            problems.append(Utf8(problem));
    m_view->SetValue(QStringLiteral("problems"), problems);
}

// An empty object means the ranking has not arrived; a failed one is sent with failed set and no
// rows.
void CBoardConfDlg::ShowRanking()
{
    auto it = m_rankings.find(m_nCurrentSite);
    if (it == m_rankings.end() || !it->second.bArrived) {
        m_view->SetValue(QStringLiteral("ranking"), QJsonObject());
        return;
    }
    const CBoardConfTree* tree = SiteTree(m_nCurrentSite);
    QJsonArray rows;
    int number = 0;
    for (const TopBoardEntry& entry : it->second.entries) {
        // Rows are numbered from 1. Until the site's tree exists they all show unchecked.
        rows.append(QJsonObject{{QStringLiteral("n"), ++number},
                                {QStringLiteral("text"), Utf8(entry.text)},
                                {QStringLiteral("value"), Utf8(entry.value)},
                                {QStringLiteral("checked"), tree && tree->IsRankingRowChecked(entry.text)}});
    }
    m_view->SetValue(QStringLiteral("ranking"),
                     QJsonObject{{QStringLiteral("failed"), it->second.bFailed}, {QStringLiteral("rows"), rows}});
}

// A chosen site is busy until it has a tree; site 0 is not busy. Call this after changing
// m_nCurrentSite or m_trees, because Busy() returns the value stored here.
void CBoardConfDlg::ShowBusy()
{
    m_bBusy = m_nCurrentSite != 0 && !m_trees.count(m_nCurrentSite);
    m_view->SetValue(QStringLiteral("busy"), m_bBusy);
    m_view->SetValue(QStringLiteral("progress"), m_bProgressShown);
}

} // namespace palaver
