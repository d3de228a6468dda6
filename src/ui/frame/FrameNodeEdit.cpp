// Editing the site tree: adding, editing and deleting boards and groups of the forum list (with the
// board reader engine and the board-configuration thread told), and pages and folders of the
// web-page list.
#include "MainFrame.h"

#include "BoardDirectory.h"
#include "BoardEditDlg.h"
#include "BoardEngine.h"
#include "ContentProcess.h"
#include "DialogRunner.h"
#include "ForumBoards.h"
#include "FrameCommandIds.h"
#include "FrameSites.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "ReportInterface.h"
#include "TextUtil.h"
#include "TopicList.h"

#include <QDialog>
#include <functional>

namespace palaver {

using namespace frame;

namespace {

// A board's type may read "loading" instead of "leaf", so board tests go through here; a
// comparison with "leaf" alone would take such a board for a group.
bool IsBoardType(const std::string& type)
{
    return type == "leaf" || type == "loading";
}

QMessageBox::StandardButton Box(QWidget* parent, const QString& text, const QString& caption = ProgramCaption(),
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return ShowMessageBox({parent, text, caption, QMessageBox::Information, buttons});
}

bool Confirm(QWidget* parent, const QString& text, const QString& caption)
{
    // Anything but OK counts as a refusal.
    return Box(parent, text, caption, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

// The site node of a node (the node itself when it is one); 0 outside any site.
TreeNode SiteOf(IForumViewPort& forum, TreeNode node)
{
    // The walk goes up one parent at a time and ends at the first "root" node, or with 0 above the
    // top of the tree.
    while (node && forum.GetAttribute(node, "type") != "root")
        node = forum.GetParent(node);
    return node;
}

// Appends the boards below a node in tree order, going down through groups at any depth. The node
// itself is not tested, so a caller that holds a board must add it itself, as DeleteForumNode
// does.
void CollectBoards(IForumViewPort& forum, TreeNode node, std::vector<TreeNode>& boards)
{
    for (TreeNode child : forum.GetChildren(node)) {
        if (IsBoardType(forum.GetAttribute(child, "type")))
            boards.push_back(child);
        else
            CollectBoards(forum, child, boards);
    }
}

// Another board of the site with that address; 0 when none.
TreeNode FindBoardByAddress(IForumViewPort& forum, TreeNode site, const std::string& address, TreeNode except)
{
    // The whole site is searched, not just one group, and addresses must match exactly. A new
    // board passes 0 as the exception; an edited one passes itself, or it would be found as its
    // own duplicate.
    std::vector<TreeNode> boards;
    CollectBoards(forum, site, boards);
    for (TreeNode board : boards)
        if (board != except && forum.GetAttribute(board, "value") == address)
            return board;
    return 0;
}

// "group->board" of a board of a site (the board's name alone directly under the site).
std::string BoardPath(IForumViewPort& forum, TreeNode board)
{
    // Built from the board upwards, each group put in front: a board "c" in group "b" inside "a"
    // gives "a->b->c".
    std::string path = forum.GetCaption(board);
    for (TreeNode node = forum.GetParent(board); node && forum.GetAttribute(node, "type") != "root";
         node = forum.GetParent(node))
        path = forum.GetCaption(node) + "->" + path;
    return path;
}

// The captions from the site (its login left out) down to a node: what a board's cache name is made
// of, as the site tree names its boards when it loads.
std::vector<std::string> CaptionPath(IForumViewPort& forum, TreeNode site, TreeNode node)
{
    std::vector<std::string> path;
    // Walking up gives the captions in reverse, so each goes to the front. For a node that is the
    // site itself the loop does not run and the path holds the site's caption alone.
    for (; node && node != site; node = forum.GetParent(node))
        path.insert(path.begin(), forum.GetCaption(node));
    path.insert(path.begin(), CaptionWithoutLogin(forum.GetCaption(site)));
    return path;
}

// Every board address of a site begins with the site's origin (its forum address's scheme and
// host); the nodes keep the path on the site.
std::string BoardPrefix(IForumViewPort& forum, TreeNode site)
{
    return AddressOrigin(forum.GetAttribute(site, "value"));
}

int IntAttribute(IForumViewPort& forum, TreeNode node, const char* name)
{
    // Text that does not begin with a number, the empty text included, gives 0, which callers here
    // treat as no id.
    return std::atoi(forum.GetAttribute(node, name).c_str());
}

} // namespace

// The receiver set in the services comes before the window's own thread. The message is moved away
// in either case, and the result is false when there is nobody to take it.
bool CMainFrame::PostToBoardConf(Message msg)
{
    if (m_services.postToBoardConf)
        return m_services.postToBoardConf(std::move(msg));
    return m_boardConfThread && m_boardConfThread->Post(std::move(msg));
}

void CMainFrame::PostTreeToBoardConf()
{
    IForumViewPort* forum = m_ports.pForumView;
    // A tree that could not be read says nothing of the boards; edits handed to another receiver
    // (services.postToBoardConf) do not reach this thread, so neither does the tree.
    if (!forum || !forum->IsTreeLoaded() || !m_boardConfThread || m_services.postToBoardConf)
        return;
    // The list is filled completely here and then handed over, so the receiving thread does not
    // touch the tree view.
    auto tree = std::make_unique<TreeBoards>();
    // Depth first, each node with the site and the group it stands in.
    const std::function<void(TreeNode, int, int)> collect = [&](TreeNode node, int bbsId, int groupId) {
        for (TreeNode child : forum->GetChildren(node)) {
            BoardInfo info;
            info.board_id = IntAttribute(*forum, child, "boardid");
            info.name = forum->GetCaption(child);
            info.bbs_id = bbsId;
            info.group_id = groupId;
            if (IsBoardType(forum->GetAttribute(child, "type"))) {
                info.type = 2;
                info.href = forum->GetAttribute(child, "value");
                info.preload = forum->GetAttribute(child, "preload") == "yes" ? 1 : 0;
                // Boards without a positive id are left out, as the receiver would have nothing to
                // match them by.
                if (info.board_id > 0)
                    tree->nodes.push_back(std::move(info));
                continue;
            }
            info.type = 1;
            // The id is kept aside because info is moved into the list before the children are
            // visited.
            const int id = info.board_id;
            if (id > 0)
                tree->nodes.push_back(std::move(info));
            // A group without an id hands down the one around it: a board in such a group inside
            // group 7 is reported with group 7.
            collect(child, bbsId, id > 0 ? id : groupId);
        }
    };
    for (TreeNode site : forum->SiteNodes())
        collect(site, IntAttribute(*forum, site, "id"), 0);
    m_boardConfThread->Post(Message::With(WM_BOARDCONF_FOLLOW_TREE, std::move(tree)));
}

// Entry point for adding, editing and deleting in either list. It is also where the forum port is
// checked: the six methods it calls dereference the port without a test of their own, so they must
// not be reached another way while it is null.
void CMainFrame::OnNodeCommand(int id)
{
    // The tree is brought into view first, since the command acts on the node selected there.
    ShowSiteTreePage();
    IForumViewPort* forum = m_ports.pForumView;
    if (!forum)
        return;
    const bool bLinks = forum->ActiveList() == kLinkList;
    if (id == ID_ADD_NODE)
        bLinks ? AddLinkNode() : AddForumNode();
    else if (id == ID_EDIT_NODE)
        bLinks ? EditLinkNode() : EditForumNode();
    else
        bLinks ? DeleteLinkNode() : DeleteForumNode();
}

// Adds a board or a group below the selected site or group. All checks and the dialog come first;
// then the tree, the engine and the configuration thread learn of the new node under one id, and
// pre-reading starts last.
void CMainFrame::AddForumNode()
{
    ReportInterface().AddModuleCount(11);
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kForumList);
    if (!selected) {
        Box(this, QStringLiteral("请先选中一个论坛或者目录再添加。"));
        return;
    }
    // A board cannot have children, so the selection must be a site or a group.
    if (IsBoardType(forum.GetAttribute(selected, "type"))) {
        Box(this, QStringLiteral("此节点下无法添加,请先选中一个论坛或者目录。"));
        return;
    }
    const TreeNode site = SiteOf(forum, selected);
    BoardEditData edit;
    // The dialog opens set to a board, and may come back with the type of a group; that is why the
    // type is tested again below.
    edit.strType = "leaf";
    edit.strPrefix = BoardPrefix(forum, site);
    CBoardEditDlg dlg(CBoardEditDlg::kNewForumNode, &edit, FrameSites().strByNameHost, this);
    if (RunModalDialog(dlg) != QDialog::Accepted)
        return;

    auto info = std::make_unique<BoardInfo>();
    // Boards and groups draw their ids from the same counter, so an id is unique across both
    // kinds.
    info->board_id = ++g_nMaxBoardId;
    info->select_set = 1;
    info->name = edit.strName;
    // The parent group is the selected node; without a number there the value is 0, meaning
    // directly under the site.
    info->group_id = IntAttribute(forum, selected, "boardid");
    info->bbs_id = IntAttribute(forum, site, "id");
    const bool bPreload = edit.nPreloadCheck != 0;
    TreeNode added = 0;
    if (edit.strType == "leaf") {
        // Tested before the node is appended, so a refusal leaves the tree, the engine and the
        // configuration thread as they were. Groups are not tested for duplicates.
        if (TreeNode other = FindBoardByAddress(forum, site, edit.strAddress, 0)) {
            Box(this, QStringLiteral("新建版块失败\n该版块已经存在:") + QString::fromStdString(BoardPath(forum, other)));
            return;
        }
        added = forum.AppendNode(selected, NewTreeNode{false,
                                                       edit.strName,
                                                       {{"type", "leaf"},
                                                        {"value", edit.strAddress},
                                                        {"title", kLoadedLeafTitle},
                                                        {"preload", bPreload ? "yes" : "no"},
                                                        {"boardid", std::to_string(info->board_id)}}});
        info->type = 2;
        info->href = edit.strAddress;
        info->preload = bPreload ? 1 : 0;
        // Without an engine, or with a site the engine does not know, the board still enters the
        // tree and the configuration; it just gets no reader here.
        if (CBoardEngine* engine = Engine()) {
            ForumSiteInfo* siteInfo = engine->FindSite(info->bbs_id);
            auto board = std::make_unique<BoardThreadInfo>();
            board->board_id = info->board_id;
            board->bPreload = bPreload;
            // Ties the engine's record to the tree node just made, so the node has to be appended
            // before this.
            board->hElement = added;
            board->strBoardUrl = edit.strAddress;
            // The path runs from the site to the selected parent, and the new name is passed
            // separately, because the name is built from these two parts.
            board->strCacheName = BoardCacheName(CaptionPath(forum, site, selected), edit.strName);
            board->pSite = siteInfo;
            board->pTopics = std::make_unique<CTopicList>();
            // The site's first board of this run: its list client is made now; its topic pages are
            // fetched with temporary clients.
            if (siteInfo && ++siteInfo->nBoardCount == 1 && !siteInfo->pListClient)
                engine->ConnectListClient(*siteInfo);
            if (BoardThreadInfo* registered = siteInfo ? engine->AddBoard(std::move(board)) : nullptr)
                StartBoardReader(*registered); // without one the board is read when next asked for
        }
        // Posted after the engine part, which still reads the ids from info; the move leaves it
        // empty.
        PostToBoardConf(Message::With(WM_BOARDCONF_ADD_BOARD, std::move(info)));
    } else {
        added = forum.AppendNode(selected, NewTreeNode{true,
                                                       edit.strName,
                                                       {{"type", "node"},
                                                        {"name", edit.strName},
                                                        {"boardid", std::to_string(info->board_id)}}});
        info->type = 1;
        PostToBoardConf(Message::With(WM_BOARDCONF_ADD_GROUP, std::move(info)));
    }
    forum.SetTreeChanged();
    // Pre-reading waits until the board is in the tree, the engine and the configuration. The new
    // node is selected first, and groups are passed over.
    if (bPreload && edit.strType == "leaf" && added) {
        forum.SetSelectedNode(kForumList, added);
        PreReadNode(added);
    }
}

// Edits the selected node. A group or site has only its name to change and is done in the first
// part; a board can change its name, address and pre-read setting, and the running reader has to
// follow.
void CMainFrame::EditForumNode()
{
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kForumList);
    if (!selected) {
        Box(this, QStringLiteral("请先选中一个节点再修改。"));
        return;
    }
    if (!IsBoardType(forum.GetAttribute(selected, "type"))) {
        // A group: its name.
        BoardEditData edit;
        edit.strName = forum.GetCaption(selected);
        edit.strType = "node";
        CBoardEditDlg dlg(CBoardEditDlg::kEditGroup, &edit, FrameSites().strByNameHost, this);
        if (RunModalDialog(dlg) != QDialog::Accepted)
            return;
        // The name is held twice, as an attribute and as the caption, and both must be changed
        // together.
        forum.SetAttribute(selected, "name", edit.strName);
        forum.SetCaption(selected, edit.strName);
        forum.SetTreeChanged();
        // A node without an id is unknown to the configuration, so its new name stays in the tree
        // only.
        if (const int id = IntAttribute(forum, selected, "boardid"); id != 0) {
            auto info = std::make_unique<BoardInfo>();
            info->board_id = id;
            info->type = 1;
            info->name = edit.strName;
            PostToBoardConf(Message::With(WM_BOARDCONF_RENAME, std::move(info)));
        }
        return;
    }
    const TreeNode site = SiteOf(forum, selected);
    // The old address and pre-read setting are read before the dialog, to tell afterwards what
    // really changed.
    const std::string oldAddress = forum.GetAttribute(selected, "value");
    const bool bWasPreload = forum.GetAttribute(selected, "preload") == "yes";
    BoardEditData edit;
    edit.strName = forum.GetCaption(selected);
    edit.strType = "leaf";
    edit.strPrefix = BoardPrefix(forum, site);
    edit.strAddress = oldAddress;
    edit.nPreloadCheck = bWasPreload ? 1 : 0;
    CBoardEditDlg dlg(CBoardEditDlg::kEditBoard, &edit, FrameSites().strByNameHost, this);
    if (RunModalDialog(dlg) != QDialog::Accepted)
        return;
    const bool bAddressChanged = edit.strAddress != oldAddress;
    // The search runs only for a new address, so changing just the name or the pre-read setting is
    // not held up by it. A duplicate ends the edit before anything is written.
    if (bAddressChanged) {
        if (TreeNode other = FindBoardByAddress(forum, site, edit.strAddress, selected)) {
            Box(this, QStringLiteral("修改版块地址失败\n该版块已经存在:") + QString::fromStdString(BoardPath(forum, other)));
            return;
        }
    }
    const int nBoardId = IntAttribute(forum, selected, "boardid");
    CBoardEngine* engine = Engine();
    // A board may have no record in the engine; then only the tree and the configuration are
    // updated.
    if (BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr) {
        // Everything up to the last "_" is kept and the new name put behind it: "a_b_old" becomes
        // "a_b_new". Without a "_" the new name is the whole cache name.
        const size_t cut = board->strCacheName.rfind('_');
        board->strCacheName = (cut == std::string::npos ? std::string() : board->strCacheName.substr(0, cut + 1)) +
                              edit.strName;
        // The engine is told only of a changed address. If the reader cannot be started on it the
        // user hears of it, but the edit is still carried through.
        if (bAddressChanged && !engine->ChangeBoardUrl(*board, edit.strAddress))
            TellBoardReaderNotStarted();
        board->bPreload = edit.nPreloadCheck != 0;
    }
    const bool bPreload = edit.nPreloadCheck != 0;
    forum.SetCaption(selected, edit.strName);
    forum.SetAttribute(selected, "value", edit.strAddress);
    // Every accepted edit marks the board as not loaded, even one that changes only the name.
    forum.SetAttribute(selected, "isloaded", "no");
    forum.SetAttribute(selected, "preload", bPreload ? "yes" : "no");
    forum.SetTreeChanged();
    auto info = std::make_unique<BoardInfo>();
    info->board_id = nBoardId;
    info->type = 2;
    info->name = edit.strName;
    info->href = edit.strAddress;
    info->select_set = 1;
    info->preload = bPreload ? 1 : 0;
    info->is_loaded = forum.GetAttribute(selected, "isloaded") == "yes" ? 1 : 0;
    // The message carries the full set of the board's values, not just the changed ones, so the
    // receiver needs no old state.
    PostToBoardConf(Message::With(WM_BOARDCONF_UPDATE_BOARD, std::move(info)));
    // Only a setting that has just been turned on starts a pre-read; one that was already on is
    // not started a second time.
    if (bPreload && !bWasPreload)
        PreReadNode(selected);
}

// Deletes a board, or a group with all boards under it. The order is fixed: confirmation,
// configuration, the shown topic list, the engine, and the tree last, because the steps before it
// still read ids from the nodes.
void CMainFrame::DeleteForumNode()
{
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kForumList);
    if (!selected) {
        Box(this, QStringLiteral("请先选中一个节点再删除。"));
        return;
    }
    const std::string type = forum.GetAttribute(selected, "type");
    CBoardEngine* engine = Engine();
    std::vector<TreeNode> boards;
    if (IsBoardType(type)) {
        if (!Confirm(this, QStringLiteral("您确定要删除该交流区吗？"), QStringLiteral("删除交流区")))
            return;
        auto info = std::make_unique<BoardInfo>();
        info->board_id = IntAttribute(forum, selected, "boardid");
        // A board is not erased from the configuration but marked as not selected, and its
        // pre-reading is switched off with it.
        info->select_set = 0;
        info->preload = 0;
        PostToBoardConf(Message::With(WM_BOARDCONF_SET_SELECTED, std::move(info)));
        boards.push_back(selected);
    } else {
        // Of the other nodes only a group can go; a site is refused with a pointer to the
        // configuration dialog.
        if (type != "node") {
            Box(this, QStringLiteral("当前论坛不可删除,请到论坛配置中心修改。"));
            return;
        }
        if (!Confirm(this, QStringLiteral("您确定要删除该目录吗？\n删除时该目录所有交流区将一并删除．"),
                     QStringLiteral("删除版块")))
            return;
        auto info = std::make_unique<BoardInfo>();
        info->board_id = IntAttribute(forum, selected, "boardid");
        info->type = 1;
        // One message stands for the whole group; no further ones are posted for the boards in it.
        PostToBoardConf(Message::With(WM_BOARDCONF_DESELECT, std::move(info)));
        // The boards are collected while the group is still in the tree, at whatever depth they
        // lie.
        CollectBoards(forum, selected, boards);
    }
    // The topic list lets go of a board that goes before anything of it is deleted, so that no
    // row of it can be opened into a folder of a board that no longer exists.
    for (TreeNode board : boards)
        if (IntAttribute(forum, board, "boardid") == g_nCurrentBoardId.load())
            ClearShownBoard();
    // The boards leave the engine (readers stopped, topics and cache folders deleted); the site's
    // clients stay for the rest of the run.
    if (engine)
        for (TreeNode board : boards)
            if (BoardThreadInfo* record = engine->FindBoardThread(IntAttribute(forum, board, "boardid")))
                engine->RemoveBoard(*record);
    // The parent is looked up before the deletion, when the node can still be asked. Only a site
    // directly above is removed when it becomes empty; a group left empty stays.
    const TreeNode parent = forum.GetParent(selected);
    forum.DeleteNode(selected);
    // A site left with nothing but its caption goes too.
    if (parent && forum.GetAttribute(parent, "type") == "root" && forum.GetChildren(parent).empty())
        forum.DeleteNode(parent);
    // The list is fetched after the deletions, so a site that has just gone cannot be selected.
    // With no site left the selection is 0.
    const std::vector<TreeNode> sites = forum.SiteNodes();
    forum.SetSelectedNode(kForumList, sites.empty() ? 0 : sites.front());
    forum.SetTreeChanged();
}

// Adds a page or a folder to the web-page list. These nodes live in the tree alone: they get no
// board id, and neither the engine nor the configuration thread is told.
void CMainFrame::AddLinkNode()
{
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kLinkList);
    if (!selected)
        return;
    // A page cannot hold children, so only a folder or a top node is accepted.
    if (forum.GetAttribute(selected, "type") == "leaf") {
        Box(this, QStringLiteral("此节点下无法添加,请先选中一个目录。"));
        return;
    }
    BoardEditData edit;
    edit.strType = "leaf";
    CBoardEditDlg dlg(CBoardEditDlg::kNewLink, &edit, FrameSites().strByNameHost, this);
    if (RunModalDialog(dlg) != QDialog::Accepted)
        return;
    // The type is the one the dialog returned: a page stores its address, a folder stores its name
    // as an attribute besides the caption.
    if (edit.strType == "leaf")
        forum.AppendNode(selected, NewTreeNode{false,
                                               edit.strName,
                                               {{"type", "leaf"}, {"value", edit.strAddress}, {"title", "双击,显示网页"}}});
    else
        forum.AppendNode(selected, NewTreeNode{true, edit.strName, {{"type", "node"}, {"name", edit.strName}}});
    forum.SetTreeChanged();
}

void CMainFrame::EditLinkNode()
{
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kLinkList);
    if (!selected) {
        Box(this, QStringLiteral("请先选中一个节点再修改。"));
        return;
    }
    // Everything that is not a page is edited as a folder, so no address is asked for or written.
    const bool bPage = forum.GetAttribute(selected, "type") == "leaf";
    BoardEditData edit;
    edit.strName = forum.GetCaption(selected);
    edit.strType = bPage ? "leaf" : "node";
    if (bPage)
        edit.strAddress = forum.GetAttribute(selected, "value");
    CBoardEditDlg dlg(bPage ? CBoardEditDlg::kEditLink : CBoardEditDlg::kEditFolder, &edit, FrameSites().strByNameHost,
                      this);
    if (RunModalDialog(dlg) != QDialog::Accepted)
        return;
    // The caption changes for both kinds; after it a page takes the address and a folder the
    // second copy of its name.
    forum.SetCaption(selected, edit.strName);
    if (bPage)
        forum.SetAttribute(selected, "value", edit.strAddress);
    else
        forum.SetAttribute(selected, "name", edit.strName);
    forum.SetTreeChanged();
}

void CMainFrame::DeleteLinkNode()
{
    IForumViewPort& forum = *m_ports.pForumView;
    const TreeNode selected = forum.SelectedNode(kLinkList);
    if (!selected) {
        Box(this, QStringLiteral("请先选中一个节点再删除。"));
        return;
    }
    const std::string type = forum.GetAttribute(selected, "type");
    // Pages and folders each ask with their own question, and a node of any other type is refused
    // without one.
    if (type == "leaf") {
        if (!Confirm(this, QStringLiteral("您确定要删除该网站吗？"), QStringLiteral("删除网站")))
            return;
    } else if (type != "node") {
        Box(this, QStringLiteral("目录不可删除。"));
        return;
    } else if (!Confirm(this, QStringLiteral("您确定要删除该目录吗？\n删除时该目录下所有文件将一并删除．"),
                        QStringLiteral("删除目录"))) {
        return;
    }
    // The whole branch goes with the node. The selection is then cleared, so a second delete
    // command has to begin with a new choice.
    forum.DeleteNode(selected);
    forum.SetSelectedNode(kLinkList, 0);
    forum.SetTreeChanged();
}

} // namespace palaver
