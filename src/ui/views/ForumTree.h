#pragma once
// The site tree of the forum view as a model: sites, their groups and boards, and the separate list
// of web-site links, each node with its attributes and its text.
//
// The user's tree is kept in resource/forum_view.htm under the home folder. That file is an HTML
// document like the shipped view file; the tree lives in two elements of it:
//
//   <widget id="dd"><div id="origin" boardid="N"> site nodes </div></widget>
//   <widget id="dd2"> link folders and links </widget>
//
// A node is an element with a "type" attribute. A container (a site "root", a group or folder) is
// written <options ...><caption>text</caption> children </options>; a board or a link ("leaf", or
// "loading" for a board being pre-read) is written <option ...>text</option>. The reader also takes
// the markup the board configuration hands over, where a container's text stands bare before its
// children. Texts and attribute values are escaped when written and decoded when read, so names
// holding markup or quotes come back as the same text; nothing of a node ever becomes markup.
//
// The file is always written from this model, never from what a page holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace palaver {

inline constexpr const char* kNodeTypeSite = "root";
inline constexpr const char* kNodeTypeGroup = "node";
inline constexpr const char* kNodeTypeLeaf = "leaf";
inline constexpr const char* kNodeTypeLoading = "loading";

struct ForumNode
{
    intptr_t hNode = 0; // the node's handle in its tree; 0 until it is placed in one
    std::string strTag; // element name when read ("options", "option"); chosen by kind when empty
    std::vector<std::pair<std::string, std::string>> attrs; // in the order read or set
    std::string strText; // a container's caption, or a leaf's inner text
    std::vector<std::unique_ptr<ForumNode>> children;
    ForumNode* pParent = nullptr;

    // Attribute names compare without regard to ASCII case.
    const std::string* Attr(std::string_view name) const;
    std::string AttrOr(std::string_view name, std::string_view fallback = {}) const;
    void SetAttr(std::string_view name, std::string_view value);
    bool RemoveAttr(std::string_view name);

    std::string Type() const { return AttrOr("type"); }
    // "leaf" or "loading": a board (or a link of the web-site list).
    bool IsLeaf() const;
    bool IsSite() const { return Type() == kNodeTypeSite; }

    std::unique_ptr<ForumNode> Clone() const;
};

// The whole tree. Handles are unique within the tree for its lifetime and are never reused.
class CForumTree
{
public:
    CForumTree();
    CForumTree(CForumTree&&) noexcept;
    CForumTree& operator=(CForumTree&&) noexcept;
    ~CForumTree();

    // "origin": its children are the site nodes; its "boardid" is the highest board id in use.
    ForumNode& Origin() { return *m_origin; }
    const ForumNode& Origin() const { return *m_origin; }
    // The web-site list ("dd2"): folders and links.
    ForumNode& Links() { return *m_links; }
    const ForumNode& Links() const { return *m_links; }

    ForumNode* Find(intptr_t hNode) const;
    // The site node whose "id" is bbs_id in decimal; the first one when several.
    ForumNode* FindSite(int bbs_id) const;
    // The node itself when it is a site, else its nearest site ancestor.
    static ForumNode* SiteOf(ForumNode* node);

    // Puts node (and its subtree) at the end of parent's children; handles are given to every node.
    ForumNode* Append(ForumNode& parent, std::unique_ptr<ForumNode> node);
    // Takes node (with its subtree) out of the tree; its handles become unknown.
    std::unique_ptr<ForumNode> Remove(ForumNode& node);
    // Replaces every child of node by the given ones.
    void ReplaceChildren(ForumNode& node, std::vector<std::unique_ptr<ForumNode>> children);

private:
    void Index(ForumNode& node);
    void Unindex(ForumNode& node);

    std::unique_ptr<ForumNode> m_origin;
    std::unique_ptr<ForumNode> m_links;
    std::unordered_map<intptr_t, ForumNode*> m_index;
    intptr_t m_nNextHandle = 1;
};

// Reads the user's tree from a forum_view.htm text. Fails (with a reason) when the text has no
// element with id "dd" holding one with id "origin". A missing "dd2" gives an empty link list.
std::optional<CForumTree> ParseForumTree(std::string_view fileText, std::string* error = nullptr);

// The nodes of a markup fragment: every outermost element with a "type" attribute, in order.
std::vector<std::unique_ptr<ForumNode>> ParseNodeMarkup(std::string_view markup);

// The markup of one node and its subtree.
std::string SerializeNode(const ForumNode& node);

// The file text: templateText (the shipped view file) with the contents of its "dd" and "dd2"
// elements replaced by the tree. A template lacking them gives a plain document holding the tree.
std::string SerializeForumTree(const CForumTree& tree, std::string_view templateText);

// Decodes the entities the reader knows (texts and values are written with EscapeMarkup, which
// escapes & < > " ').
std::string DecodeEntities(std::string_view text);

} // namespace palaver
