/*
 * Turns tree nodes into compact JSON in which the structure shared by many nodes is written once,
 * as a shape, and each node refers to it by index. Writing a node registers its shape in the
 * CPageShapes passed in, so TableJson must be taken after the nodes are written to cover them.
 * ShapeOf and AppendPageNode both sort attributes through RoleOf and must agree on which are left
 * out and in what order.
 */
#include "ForumPageModel.h"

#include "AsciiText.h"
#include "JsonText.h"

namespace palaver {

namespace {

enum class Role
{
    Hidden,   // not shown by the page: not written
    Own,      // a value of the node's own
    Repeated, // few values shared by many nodes ("type" and the flags): part of the shape
};

// Names match without regard to case; a name not in kPageAttributes is Hidden.
Role RoleOf(std::string_view name)
{
    // Parallel to kPageAttributes.
    static constexpr std::array<bool, kPageAttributes.size()> kRepeated = {true,  false, false, false, true,
                                                                           false, true,  true,  false, true};
    for (size_t i = 0; i < kPageAttributes.size(); ++i)
        if (kPageAttributes[i].size() == name.size() && EqualsNoCase(kPageAttributes[i], name))
            return kRepeated[i] ? Role::Repeated : Role::Own;
    return Role::Hidden;
}

} // namespace

// A leaf with type "leaf" and boardid "12" gives [0,["type","leaf","boardid",null]]. Attribute
// order is part of the key, so the same attributes in another order make another shape.
int CPageShapes::ShapeOf(const ForumNode& node)
{
    std::string shape = node.IsLeaf() ? "[0,[" : "[1,[";
    bool first = true;
    for (const auto& [name, value] : node.attrs) {
        const Role role = RoleOf(name);
        if (role == Role::Hidden)
            continue;
        if (!first)
            shape += ',';
        first = false;
        AppendJsonString(shape, name);
        shape += ',';
        if (role == Role::Repeated)
            AppendJsonString(shape, value);
        else
            shape += "null";
    }
    shape += "]]";
    // The index offered is the table's present size, and it is used only if the key is new, which
    // keeps m_indexByKey and m_shapes in step.
    auto [it, added] = m_indexByKey.try_emplace(shape, static_cast<int>(m_shapes.size()));
    if (added)
        m_shapes.push_back(std::move(shape));
    return it->second;
}

std::string CPageShapes::TableJson() const
{
    std::string out = "[";
    for (size_t i = 0; i < m_shapes.size(); ++i) {
        if (i > 0)
            out += ',';
        out += m_shapes[i];
    }
    out += ']';
    return out;
}

void AppendPageNode(std::string& out, const ForumNode& node, CPageShapes& shapes)
{
    out += '[';
    out += std::to_string(node.hNode);
    out += ',';
    AppendJsonString(out, node.strText);
    out += ',';
    out += std::to_string(shapes.ShapeOf(node));
    // Own values must follow in attribute order, one for each null in the shape; the page has no
    // names to match them by.
    for (const auto& [name, value] : node.attrs) {
        if (RoleOf(name) != Role::Own)
            continue;
        out += ',';
        AppendJsonString(out, value);
    }
    // A container writes its child array even when empty, as its shape's leading 1 announces.
    if (!node.IsLeaf()) {
        out += ",[";
        for (size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendPageNode(out, *node.children[i], shapes);
        }
        out += ']';
    }
    out += ']';
}

std::string PageNodeJson(const ForumNode& node, CPageShapes& shapes)
{
    std::string out;
    AppendPageNode(out, node, shapes);
    return out;
}

std::string PageNodeListJson(const std::vector<std::unique_ptr<ForumNode>>& nodes, CPageShapes& shapes)
{
    std::string out = "[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendPageNode(out, *nodes[i], shapes);
    }
    out += ']';
    return out;
}

} // namespace palaver
