#pragma once
// The forum view's page model: the tree's nodes as its page renders them, written as JSON text.
//
// Nodes come in few shapes: a kind (container or not) and a list of attributes in order, where the
// values that repeat across nodes ("type" and the yes/no flags) are part of the shape. The page makes
// one element per shape and clones it for each node, so a node carries only its own values:
//
//   shape  [container, [name, value or null, name, value or null, ...]]   (0 or 1; null: the node's own)
//   node   [handle, text, shape index, own values in the shape's order..., children if a container]
//
// Only the attributes the page shows (kPageAttributes) are written.

#include "ForumTree.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

inline constexpr std::array<std::string_view, 10> kPageAttributes = {
    "type", "id", "boardid", "value", "preload", "title", "isloaded", "isLogin", "name", "check"};

// The shapes met so far; they are only ever added to, so the indices the page has stay valid.
class CPageShapes
{
public:
    // The index of the node's shape, registered when new.
    int ShapeOf(const ForumNode& node);
    size_t Count() const { return m_shapes.size(); }
    // The table, an array of shapes by index.
    std::string TableJson() const;

private:
    std::map<std::string, int> m_indexByKey;
    std::vector<std::string> m_shapes; // JSON text of each
};

// The node and its subtree, appended to out; its shapes are registered in shapes.
void AppendPageNode(std::string& out, const ForumNode& node, CPageShapes& shapes);
std::string PageNodeJson(const ForumNode& node, CPageShapes& shapes);
// An array of nodes (the web-site list).
std::string PageNodeListJson(const std::vector<std::unique_ptr<ForumNode>>& nodes, CPageShapes& shapes);

} // namespace palaver
