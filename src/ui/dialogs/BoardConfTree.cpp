/*
 * Builds a nested tree from flat board rows, applies the check and pre-read rules to it, and
 * flattens it back into rows for the markup. A toggle changes the nodes in place and returns the
 * matching records in order; the caller has to keep them, as the tree does not. Lookups walk depth
 * first and can note the groups they pass through, which ToggleCheck uses to refresh the marks
 * around the clicked node.
 */
#include "BoardConfTree.h"

#include "Messages.h"

#include <set>

namespace palaver {

const char* CheckMarkText(CheckMark mark)
{
    switch (mark) {
    case CheckMark::On:
        return "on";
    case CheckMark::Mixed:
        return "mixed";
    case CheckMark::Off:
        break;
    }
    return "off";
}

namespace {

// The reverse of how AppendChildren reads select_set: 1 is on, 2 is mixed, 0 is off.
int SelectValue(CheckMark mark)
{
    return mark == CheckMark::On ? 1 : mark == CheckMark::Mixed ? 2 : 0;
}

void AppendChildren(const GroupBoards& boards, int nParent, std::set<int>& seen, std::vector<BoardNode>& out)
{
    auto it = boards.find(nParent);
    if (it == boards.end())
        return;
    for (const BoardInfo& info : it->second) {
        // The type is tested first, so a row of another type does not use up its id. The set spans
        // the whole walk and so ends a cycle: if group 4 is listed among its own rows, the inner 4
        // is already in the set and is skipped.
        if ((info.type != 1 && info.type != 2) || !seen.insert(info.board_id).second)
            continue;
        BoardNode node;
        node.nBoardId = info.board_id;
        node.bGroup = info.type == 1;
        node.strName = info.name;
        node.strHref = info.href;
        if (node.bGroup) {
            // A group keeps its stored mark here and is recomputed only by a later toggle inside
            // it. A board has no mixed state, so a stored 2 reads as off below.
            node.check = info.select_set == 1 ? CheckMark::On : info.select_set == 2 ? CheckMark::Mixed : CheckMark::Off;
            AppendChildren(boards, info.board_id, seen, node.children);
        } else {
            node.check = info.select_set == 1 ? CheckMark::On : CheckMark::Off;
            node.bPreload = info.preload == 1;
            node.bLoaded = info.is_loaded == 1;
        }
        out.push_back(std::move(node));
    }
}

// Gives every node inside a group the group's new mark; boards turned off lose their pre-read mark.
void MarkDescendants(BoardNode& group, CheckMark mark)
{
    // The mark of the group itself is left to the caller.
    for (BoardNode& child : group.children) {
        child.check = mark;
        if (child.bGroup)
            MarkDescendants(child, mark);
        else if (mark == CheckMark::Off)
            child.bPreload = false;
    }
}

// The mark of a group from the marks of the elements directly inside it.
CheckMark MarkFromChildren(const BoardNode& group)
{
    bool anyOn = false;
    bool anyOff = false;
    // One mixed child settles the result. Otherwise on together with off gives mixed, all on gives
    // on, and none on gives off, as does an empty group.
    for (const BoardNode& child : group.children) {
        if (child.check == CheckMark::Mixed)
            return CheckMark::Mixed;
        (child.check == CheckMark::On ? anyOn : anyOff) = true;
    }
    if (!anyOn)
        return CheckMark::Off;
    return anyOff ? CheckMark::Mixed : CheckMark::On;
}

// Returns the first match, testing a group before its contents. A group is pushed on the path
// before the descent and popped if nothing is found, so after a match the path holds just the
// groups around the node, outermost first. For board 7 in group 2 in group 1 it is 1, 2.
template <class Node, class Pred>
Node* FindIn(std::vector<Node>& nodes, const Pred& pred, std::vector<Node*>* path)
{
    for (Node& node : nodes) {
        if (pred(node))
            return &node;
        if (!node.bGroup)
            continue;
        if (path)
            path->push_back(&node);
        if (Node* found = FindIn(node.children, pred, path))
            return found;
        if (path)
            path->pop_back();
    }
    return nullptr;
}

// The reverse of AppendChildren: files each node under its parent's id, keeping the order of
// siblings. Group 3 at the top with board 8 inside gives row 3 under 0 and row 8 under 3.
void Flatten(const std::vector<BoardNode>& nodes, int nBbsId, int nParent, GroupBoards& out)
{
    for (const BoardNode& node : nodes) {
        BoardInfo info;
        info.board_id = node.nBoardId;
        info.type = node.bGroup ? 1 : 2;
        info.name = node.strName;
        info.href = node.strHref;
        info.select_set = SelectValue(node.check);
        info.preload = node.bPreload ? 1 : 0;
        info.is_loaded = node.bLoaded ? 1 : 0;
        info.bbs_id = nBbsId;
        info.group_id = nParent;
        out[nParent].push_back(std::move(info));
        if (node.bGroup)
            Flatten(node.children, nBbsId, node.nBoardId, out);
    }
}

} // namespace

CBoardConfTree CBoardConfTree::FromBoards(int nBbsId, const GroupBoards& boards)
{
    CBoardConfTree tree;
    tree.m_nBbsId = nBbsId;
    std::set<int> seen;
    // The walk starts at parent 0, so rows whose groups do not lead back to 0 are absent from the
    // tree and from its markup.
    AppendChildren(boards, 0, seen, tree.m_roots);
    return tree;
}

const BoardNode* CBoardConfTree::Find(int nBoardId) const
{
    // The cast lets both lookups share one search; FindMutable modifies nothing and the result is
    // const again.
    return const_cast<CBoardConfTree*>(this)->FindMutable(nBoardId, nullptr);
}

BoardNode* CBoardConfTree::FindMutable(int nBoardId, std::vector<BoardNode*>* path)
{
    return FindIn(m_roots, [nBoardId](const BoardNode& node) { return node.nBoardId == nBoardId; }, path);
}

const BoardNode* CBoardConfTree::FindBoardByName(const std::string& strName) const
{
    auto& roots = const_cast<std::vector<BoardNode>&>(m_roots);
    // The null path is cast because the template cannot deduce its parameter from a bare nullptr.
    return FindIn(roots, [&strName](const BoardNode& node) { return !node.bGroup && node.strName == strName; },
                  static_cast<std::vector<BoardNode*>*>(nullptr));
}

bool CBoardConfTree::IsRankingRowChecked(const std::string& strName) const
{
    const BoardNode* board = FindBoardByName(strName);
    return board && board->check == CheckMark::On;
}

// Example: group 5 holds boards 6 and 7, both on, and 6 is pre-read. Clicking 6 returns, as id,
// kind, select and preload, first 6,2,0,0, then 6,0,0,0 for the lost pre-read mark, then 5,2,2,0,
// since one board on and one off make the group mixed.
BoardConfChanges CBoardConfTree::ToggleCheck(int nBoardId)
{
    std::vector<BoardNode*> path;
    BoardNode* node = FindMutable(nBoardId, &path);
    if (!node)
        return {};
    BoardConfChanges changes;
    auto add = [&changes](int id, int kind, int select, int preload) {
        changes.push_back({WM_BOARDCONF_SELECT_BOARD, BoardSelectChange{id, kind, select, preload}});
    };
    if (node->bGroup) {
        const int choice = node->check == CheckMark::Off ? 1 : 0;
        const CheckMark mark = choice ? CheckMark::On : CheckMark::Off;
        // The nodes inside get no records of their own. The kind 1 record for the group comes
        // first, MarkDescendants updates the tree, and the kind 2 record follows.
        add(nBoardId, 1, choice, 0);
        MarkDescendants(*node, mark);
        node->check = mark;
        add(nBoardId, 2, choice, 0);
    } else {
        const CheckMark mark = node->check == CheckMark::On ? CheckMark::Off : CheckMark::On;
        add(nBoardId, 2, mark == CheckMark::On ? 1 : 0, 0);
        node->check = mark;
        if (mark == CheckMark::Off && node->bPreload) {
            // The pre-read mark goes with the choice, in the table as in the tree.
            node->bPreload = false;
            add(nBoardId, 0, 0, 0);
        }
    }
    // The path runs from the outermost group inwards and is walked backwards, because a group's
    // mark must be settled before the group around it reads it. Each group gets a record, whether
    // its mark changed or not.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        BoardNode& group = **it;
        group.check = MarkFromChildren(group);
        add(group.nBoardId, 2, SelectValue(group.check), 0);
    }
    return changes;
}

BoardConfChanges CBoardConfTree::TogglePreload(int nBoardId)
{
    BoardNode* node = FindMutable(nBoardId, nullptr);
    if (!node || node->bGroup || node->check != CheckMark::On)
        return {};
    node->bPreload = !node->bPreload;
    // Select is 1 because only a checked board gets this far. Group marks depend on check marks
    // alone, so none is recomputed.
    return {{WM_BOARDCONF_SELECT_GROUP, BoardSelectChange{nBoardId, 0, 1, node->bPreload ? 1 : 0}}};
}

std::string CBoardConfTree::Markup() const
{
    GroupBoards boards;
    Flatten(m_roots, m_nBbsId, 0, boards);
    return BuildSiteMarkup(boards);
}

} // namespace palaver
