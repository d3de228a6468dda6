#pragma once
// One site's board directory as the board configuration dialog shows it: groups and boards with
// three-state check marks ("on", "off", "mixed") and pre-read marks, and the rules that change them.
//
// The tree is the truth the dialog's page renders; every change a rule makes is also returned as the
// BoardSelectChange records the board-configuration thread writes at the commit. The markup handed on
// at the commit is serialised from the tree (names and addresses escaped).

#include "BoardDirectory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace palaver {

enum class CheckMark
{
    Off,
    On,
    Mixed,
};
const char* CheckMarkText(CheckMark mark);

struct BoardNode
{
    int nBoardId = 0;
    bool bGroup = false;
    std::string strName;
    std::string strHref;
    CheckMark check = CheckMark::Off;
    bool bPreload = false;
    bool bLoaded = false;
    std::vector<BoardNode> children; // groups only
};

// A change for the board-configuration thread and the thread message that carries it
// (WM_BOARDCONF_SELECT_BOARD for check marks, WM_BOARDCONF_SELECT_GROUP for pre-read marks).
struct BoardConfChange
{
    uint32_t nMessage = 0;
    BoardSelectChange change;
    bool operator==(const BoardConfChange& other) const
    {
        return nMessage == other.nMessage && change.nBoardId == other.change.nBoardId &&
               change.nKind == other.change.nKind && change.nSelect == other.change.nSelect &&
               change.nPreload == other.change.nPreload;
    }
};
using BoardConfChanges = std::vector<BoardConfChange>;

class CBoardConfTree
{
public:
    CBoardConfTree() = default;
    // The site's rows by parent group: top-level records (group 0) in their order, each group followed
    // by its own records, recursively. Records of other types, and rows reached twice (a group that
    // is its own ancestor), are skipped.
    static CBoardConfTree FromBoards(int nBbsId, const GroupBoards& boards);

    int BbsId() const { return m_nBbsId; }
    const std::vector<BoardNode>& Roots() const { return m_roots; }
    bool Empty() const { return m_roots.empty(); }
    const BoardNode* Find(int nBoardId) const;
    // The first board (in tree order) with this name; null when there is none.
    const BoardNode* FindBoardByName(const std::string& strName) const;
    // True when the first board of that name is checked: its ranking row shows checked.
    bool IsRankingRowChecked(const std::string& strName) const;

    // A click on a group's or a board's check mark. A group that is "off" turns "on" with everything
    // inside it; a group "on" or "mixed" turns "off" with everything inside it. A board flips between
    // "on" and "off"; a board turned off loses its pre-read mark. The groups around it are then
    // recomputed, innermost first. Unknown ids change nothing.
    BoardConfChanges ToggleCheck(int nBoardId);
    // A right-click: flips the pre-read mark of a checked board. Groups and unchecked boards do not
    // change.
    BoardConfChanges TogglePreload(int nBoardId);

    // The markup of the tree (the board directory's markup format).
    std::string Markup() const;

private:
    BoardNode* FindMutable(int nBoardId, std::vector<BoardNode*>* path);

    int m_nBbsId = 0;
    std::vector<BoardNode> m_roots;
};

} // namespace palaver
