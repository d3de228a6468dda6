/*
 * Turns events reported by the page into selection changes, messages to the main window and
 * emitted commands. OnViewEvent is the entry: it resolves the node handle against m_tree on
 * arrival, so an event about a node that has since gone does nothing, and passes double clicks and
 * menu choices on. Links go out through SendOpenUrl, boards through WM_SHOW_BOARD, and summaries
 * through SendSummary. Emitted edit, add and delete commands carry no node, so nActiveList and the
 * selected handles must be up to date before they are emitted.
 */
#include "HtmlForumView.h"

// The page's events: selection, the list clicked last, double clicks and the pop-up menus.

#include "ContentProcess.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ReportInterface.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

namespace palaver {

namespace {

// The two summary menu entries collect the same board ids; this suffix of the caption is what
// tells their requests apart.
constexpr const char* kFavouriteSummary = "-收藏帖汇总";
constexpr const char* kFollowedSummary = "-关注帖汇总";

// Walks depth first and appends in tree order. Only what lies below the node is collected, never
// the node itself, and a leaf without a board id is skipped.
void CollectLeafIds(const ForumNode& node, std::vector<int>& ids)
{
    for (const auto& child : node.children) {
        if (child->Type() == kNodeTypeLeaf) {
            if (auto id = NodeBoardId(*child))
                ids.push_back(*id);
        }
        CollectLeafIds(*child, ids);
    }
}

} // namespace

void CHtmlForumView::OnViewEvent(const QString& name, const QJsonObject& state)
{
    // Handled ahead of the m_bEventsOn test, so render confirmations get through even while user
    // events are switched off.
    if (name == QLatin1String("rendered")) {
        m_nRenderedPatch = state.value(QStringLiteral("seq")).toInteger();
        emit treeRendered(m_nRenderedPatch);
        return;
    }
    if (!m_bEventsOn)
        return;
    const QString list = state.value(QStringLiteral("list")).toString();
    const intptr_t hNode = static_cast<intptr_t>(state.value(QStringLiteral("node")).toInteger());
    if (name == QLatin1String("listclick")) {
        nActiveList = list == QLatin1String("dd2") ? 2 : 1;
    } else if (name == QLatin1String("select")) {
        const ForumNode* node = m_tree.Find(hNode);
        if (!node)
            return;
        const bool inLinks = IsInLinks(*node);
        Batch batch(*this);
        // Each list has its own selection, and a node counts only if it lies in the part of the
        // tree its list shows. Selecting the same node again changes nothing and does not mark the
        // selection dirty.
        if (list == QLatin1String("dd2") && inLinks && hNode != elSelectedLink) {
            elSelectedLink = hNode;
            ReportInterface().AddModuleCount(17);
            m_bSelectionDirty = true;
        } else if (list == QLatin1String("dd") && !inLinks && hNode != elSelectedNode) {
            elSelectedNode = hNode;
            m_bSelectionDirty = true;
        }
    } else if (name == QLatin1String("dblclick")) {
        OnDoubleClick(list, hNode);
    } else if (name == QLatin1String("menu")) {
        // Set before the item is handled, because a menu may be opened on a list that was not
        // clicked first.
        nActiveList = list == QLatin1String("dd2") ? 2 : 1;
        OnMenuItem(state.value(QStringLiteral("item")).toString(), hNode);
    }
}

void CHtmlForumView::SendOpenUrl(const std::string& url)
{
    m_sink->Send(Message::With(WM_OPEN_URL, std::make_unique<std::string>(url)));
}

void CHtmlForumView::OnDoubleClick(const QString& list, intptr_t hNode)
{
    ForumNode* node = m_tree.Find(hNode);
    if (!node)
        return;
    if (list == QLatin1String("dd2")) {
        if (node->Type() != kNodeTypeLeaf)
            return;
        std::string url = node->AttrOr("value");
        if (url.find("http://") == std::string::npos && url.find("https://") == std::string::npos)
            url = "http://" + url;
        SendOpenUrl(url);
        return;
    }
    const std::string type = node->Type();
    // Double-clicking a board that is loading only sets it back to idle; it does not open it.
    if (type == kNodeTypeLoading) {
        SetBoardNodeIdle(hNode);
        return;
    }
    if (type != kNodeTypeLeaf)
        return;
    const auto boardId = NodeBoardId(*node);
    if (!boardId)
        return;
    BoardThreadInfo* board = m_pEngine->FindBoardThread(*boardId);
    if (!board)
        return;
    const ForumNode* site = CForumTree::SiteOf(node);
    // Joins site, group and board with underscores: "Site", "Group" and "Board" give
    // "Site_Group_Board", while a board directly under its site gives "Site_Board". The group is
    // left out when it is the site itself or has no parent.
    std::string caption = CaptionWithoutLogin(site ? site->strText : std::string()) + "_";
    if (node->pParent && node->pParent != site && node->pParent->pParent)
        caption += node->pParent->strText + "_";
    caption += node->strText;
    // Kept before the send, since the local caption is moved into the message.
    strCaption = caption;
    // The window makes the board the current one first and asks its reader for a read, which starts
    // a reader that is not running: its first fetch then serves that read (one fetch, not two) and
    // already knows the board is shown. A reader the window did not start is started here.
    m_sink->Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>(std::move(caption)), 0, *boardId));
    // Looked up afresh instead of reusing the earlier pointer, so a board removed during the send
    // is skipped.
    if (BoardThreadInfo* shown = m_pEngine->FindBoardThread(*boardId))
        if (m_pEngine->StartBoardThread(*shown) == 0)
            ShowBox(QString::fromUtf8(kBoardReaderThreadErrorText), QMessageBox::Critical);
}

// Works on the selected node, not on the one the menu event named. A group "News" gives the
// caption "News" plus the suffix. vecSummaryBoards is filled only around the send; the request
// holds its own copy of the ids.
void CHtmlForumView::SendSummary(const char* suffix)
{
    const ForumNode* selected = m_tree.Find(elSelectedNode);
    if (!selected)
        return;
    strCaption = CaptionWithoutLogin(selected->strText) + suffix;
    vecSummaryBoards.clear();
    CollectLeafIds(*selected, vecSummaryBoards);
    auto request = std::make_unique<TopicSummaryRequest>(TopicSummaryRequest{strCaption, vecSummaryBoards});
    m_sink->Send(Message::With(WM_SHOW_TOPIC_SUMMARY, std::move(request)));
    vecSummaryBoards.clear();
}

void CHtmlForumView::OnMenuItem(const QString& item, intptr_t hNode)
{
    const std::string id = item.toStdString();
    const ForumNode* node = m_tree.Find(hNode);
    // Several menus offer the same action under different ids, so each branch tests a group of
    // them.
    auto is = [&id](std::initializer_list<const char*> ids) {
        return std::any_of(ids.begin(), ids.end(), [&id](const char* one) { return id == one; });
    };
    if (is({"i1", "ogi2", "bi2"})) {
        ReportInterface().AddModuleCount(12);
        emit command(ID_FORUM_NODE_EDIT, 0, this);
    } else if (is({"i2", "ogi3"})) {
        ReportInterface().AddModuleCount(13);
        emit command(ID_FORUM_NODE_DELETE, 0, this);
    } else if (is({"ogi1", "bi1", "bmr1", "bmn1"})) {
        // From here to the delete branch the commands are emitted without raising a module count,
        // unlike the edit and delete entries above.
        emit command(ID_FORUM_NODE_ADD, 0, this);
    } else if (is({"bmn2", "bml1"})) {
        emit command(ID_FORUM_NODE_EDIT, 0, this);
    } else if (is({"bmn3", "bml2"})) {
        emit command(ID_FORUM_NODE_DELETE, 0, this);
    } else if (id == "preloading") {
        // Passes the selected node's handle; the handle from the event is not used.
        emit preReadCommand(elSelectedNode);
    } else if (is({"i3", "i4"})) {
        const ForumNode* site = CForumTree::SiteOf(const_cast<ForumNode*>(node));
        if (!node || !site)
            return;
        const std::string url = PageAddress(site->AttrOr("value"), node->AttrOr("value"));
        // "i3" opens the address and leaves before the count below, so count 16 covers only the
        // copying done by "i4".
        if (id == "i3") {
            SendOpenUrl(url);
            return;
        }
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::fromStdString(url));
        ReportInterface().AddModuleCount(16);
    } else if (id == "bi_login") {
        if (!node)
            return;
        // Accepts a site or a direct child of one; for a node deeper in the tree the item does
        // nothing.
        const ForumNode* site = node->IsSite() ? node : node->pParent && node->pParent->IsSite() ? node->pParent : nullptr;
        if (!site)
            return;
        const std::string page = m_logins.LoginPageOf(site->AttrOr("value"));
        if (!page.empty())
            SendOpenUrl(page);
        // Counted even when the site has no login page to open.
        ReportInterface().AddModuleCount(8);
    } else if (is({"bi3", "ogi4"})) {
        SendSummary(kFavouriteSummary);
        ReportInterface().AddModuleCount(14);
    } else if (is({"bi4", "ogi5"})) {
        SendSummary(kFollowedSummary);
        ReportInterface().AddModuleCount(15);
    }
}

} // namespace palaver
