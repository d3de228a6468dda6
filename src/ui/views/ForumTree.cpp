/*
 * Reads the saved forum page into a tree of sites, groups and boards, and writes the tree back
 * into such a page. MarkupReader first builds a tree of elements that remember their offsets in
 * the text; the typed elements among them become ForumNode objects, which CForumTree then owns,
 * numbers and indexes. Serializing goes the other way and uses the same offsets to replace just
 * the two list regions of a template. Nodes get their handles only on entering a CForumTree, so
 * changes to its structure must go through Append, Remove and ReplaceChildren to keep the index
 * right.
 */
#include "ForumTree.h"

#include "BoardDirectory.h"
#include "Charset.h"
#include "TextUtil.h"

#include <algorithm>
#include <cctype>

namespace palaver {

namespace {

constexpr size_t npos = std::string::npos;

// A board that is loading is still a leaf. Every other type, an empty one included, is treated as
// a container.
bool IsLeafType(std::string_view type)
{
    return type == kNodeTypeLeaf || type == kNodeTypeLoading;
}

// ---------------------------------------------------------------------------------------------
// A tolerant reader of HTML-like markup: elements with attributes, text, comments. Script and style
// contents are skipped; an end tag closes the nearest open element of its name (and whatever is
// still open inside it); a stray end tag is ignored.

struct Element;

// Holds either a run of text or an element, so mixed content keeps its document order.
struct Child
{
    std::string text; // when element is null
    std::unique_ptr<Element> element;
};

// An element of the parsed markup, owned by its parent's child list. nInnerBegin and nInnerEnd are
// byte offsets into the source text that enclose its content; SerializeForumTree cuts the template
// at them.
struct Element
{
    std::string name; // lower case; "" for the document
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Child> children;
    size_t nInnerBegin = 0;
    size_t nInnerEnd = npos; // where its end tag starts; npos while open
    bool bCutOff = false;    // the text ended while it was open
    Element* pParent = nullptr;

    const std::string* Attr(std::string_view attrName) const
    {
        for (const auto& [key, value] : attrs)
            if (EqualsNoCase(key, attrName))
                return &value;
        return nullptr;
    }
};

// These have no end tag, so putting one on the open stack would make everything after it its
// child. Expects a lower-case name, as ReadName delivers.
bool IsVoidElement(std::string_view name)
{
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// The contents of these are passed over up to the end tag and leave no text child behind, so a
// less-than sign in a script does not open an element.
bool IsRawTextElement(std::string_view name)
{
    return name == "script" || name == "style" || name == "textarea" || name == "title";
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.empty() || text.size() < needle.size())
        return npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, needle.size()), needle))
            return i;
    return npos;
}

// Builds the element tree in one pass with a stack of the open elements. The bottom entry is the
// document and is never popped, so Top always has something to return. The text is only viewed and
// must outlive the reader; the stack is not cleared after Read, so a reader serves for one call.
class MarkupReader
{
public:
    explicit MarkupReader(std::string_view text) : m_text(text) {}

    std::unique_ptr<Element> Read()
    {
        auto document = std::make_unique<Element>();
        m_stack.push_back(document.get());
        size_t pos = 0;
        const size_t n = m_text.size();
        // ReadMarkup returns a position beyond the one it was given, whatever it finds there, so
        // the loop always advances.
        while (pos < n) {
            const size_t lt = m_text.find('<', pos);
            if (lt == npos) {
                AddText(m_text.substr(pos));
                break;
            }
            if (lt > pos)
                AddText(m_text.substr(pos, lt - pos));
            pos = ReadMarkup(lt);
        }
        // What is still on the stack was never closed. Its content runs to the end of the text,
        // and all but the document are marked as cut off, which ParseForumTree uses to refuse a
        // truncated file.
        for (Element* open : m_stack) {
            if (open->nInnerEnd == npos)
                open->nInnerEnd = n;
            if (open != document.get())
                open->bCutOff = true;
        }
        return document;
    }

private:
    Element* Top() const { return m_stack.back(); }

    void AddText(std::string_view raw)
    {
        std::string text = DecodeEntities(raw);
        // Joined to a preceding text child, since one run can arrive in pieces: "a < b" comes as
        // "a ", "<" and " b" and ends as a single child.
        auto& children = Top()->children;
        if (!children.empty() && !children.back().element)
            children.back().text += text;
        else
            children.push_back(Child{std::move(text), nullptr});
    }

    // Reads what starts at lt ("<"); returns where reading goes on.
    size_t ReadMarkup(size_t lt)
    {
        const size_t n = m_text.size();
        // Tested before the general "!" case, because a comment may contain a ">" that must not
        // end it. An unterminated comment swallows the rest of the text.
        if (m_text.substr(lt, 4) == "<!--") {
            const size_t end = m_text.find("-->", lt + 4);
            return end == npos ? n : end + 3;
        }
        if (lt + 1 >= n) {
            AddText("<");
            return n;
        }
        const char next = m_text[lt + 1];
        if (next == '!' || next == '?') {
            const size_t end = m_text.find('>', lt);
            return end == npos ? n : end + 1;
        }
        if (next == '/')
            return ReadEndTag(lt);
        // A "<" not followed by a letter is plain text; only that one character is consumed.
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            AddText("<");
            return lt + 1;
        }
        return ReadStartTag(lt);
    }

    size_t ReadName(size_t pos, std::string& name) const
    {
        const size_t n = m_text.size();
        size_t end = pos;
        while (end < n && !IsSpace(m_text[end]) && m_text[end] != '>' && m_text[end] != '/' && m_text[end] != '=')
            ++end;
        // Lower-cased here so that element names can be compared exactly everywhere else.
        name = ToLower(m_text.substr(pos, end - pos));
        return end;
    }

    size_t ReadEndTag(size_t lt)
    {
        std::string name;
        ReadName(lt + 2, name);
        const size_t gt = m_text.find('>', lt);
        const size_t next = gt == npos ? m_text.size() : gt + 1;
        // Searches from the innermost element outwards and stops above index 0, the document. With
        // widget, div and b open, an end tag for widget closes all three at the same offset; they
        // count as closed, not as cut off.
        for (size_t i = m_stack.size(); i-- > 1;) {
            if (m_stack[i]->name != name)
                continue;
            for (size_t j = i; j < m_stack.size(); ++j)
                m_stack[j]->nInnerEnd = lt;
            m_stack.resize(i);
            break;
        }
        return next;
    }

    size_t ReadStartTag(size_t lt)
    {
        const size_t n = m_text.size();
        auto element = std::make_unique<Element>();
        size_t pos = ReadName(lt + 1, element->name);
        bool selfClosing = false;
        for (;;) {
            while (pos < n && IsSpace(m_text[pos]))
                ++pos;
            if (pos >= n)
                break;
            if (m_text[pos] == '>') {
                ++pos;
                break;
            }
            if (m_text[pos] == '/') {
                // A slash ends the tag only when ">" follows at once; any other slash between
                // attributes is skipped.
                selfClosing = pos + 1 < n && m_text[pos + 1] == '>';
                pos += selfClosing ? 2 : 1;
                if (selfClosing)
                    break;
                continue;
            }
            size_t nameEnd = pos;
            while (nameEnd < n && !IsSpace(m_text[nameEnd]) && m_text[nameEnd] != '>' && m_text[nameEnd] != '=' &&
                   !(m_text[nameEnd] == '/' && nameEnd + 1 < n && m_text[nameEnd + 1] == '>'))
                ++nameEnd;
            if (nameEnd == pos)
                nameEnd = pos + 1; // a lone "=": skipped as a nameless attribute
            std::string attrName(m_text.substr(pos, nameEnd - pos));
            pos = nameEnd;
            while (pos < n && IsSpace(m_text[pos]))
                ++pos;
            std::string value;
            if (pos < n && m_text[pos] == '=') {
                ++pos;
                while (pos < n && IsSpace(m_text[pos]))
                    ++pos;
                if (pos < n && (m_text[pos] == '"' || m_text[pos] == '\'')) {
                    const char quote = m_text[pos];
                    // Without a closing quote the value takes the rest of the text, and the
                    // element is then placed with reading at the end.
                    const size_t close = m_text.find(quote, pos + 1);
                    const size_t end = close == npos ? n : close;
                    value = DecodeEntities(m_text.substr(pos + 1, end - pos - 1));
                    pos = close == npos ? n : close + 1;
                } else {
                    // An unquoted value ends only at white space or ">", so in href=x/> the slash
                    // belongs to the value and the element is not self-closing.
                    size_t end = pos;
                    while (end < n && !IsSpace(m_text[end]) && m_text[end] != '>')
                        ++end;
                    value = DecodeEntities(m_text.substr(pos, end - pos));
                    pos = end;
                }
            }
            // The first of several attributes with the same name wins, whatever their case.
            if (attrName != "=" && !element->Attr(attrName))
                element->attrs.emplace_back(std::move(attrName), std::move(value));
        }
        element->pParent = Top();
        element->nInnerBegin = pos;
        // Taken before the element is moved into its parent's list. The object stays where it is
        // on the heap, so the pointer is still good for the stack when that list grows.
        Element* placed = element.get();
        Top()->children.push_back(Child{{}, std::move(element)});
        // Its content is empty and it never enters the stack, so what follows becomes its sibling.
        if (selfClosing || IsVoidElement(placed->name)) {
            placed->nInnerEnd = pos;
            return pos;
        }
        if (IsRawTextElement(placed->name)) {
            const size_t close = FindNoCase(m_text, "</" + placed->name, pos);
            if (close == npos) {
                placed->nInnerEnd = n;
                return n;
            }
            placed->nInnerEnd = close;
            const size_t gt = m_text.find('>', close);
            return gt == npos ? n : gt + 1;
        }
        // A tag that the text broke off inside gets here too, which leaves it open and so marked
        // as cut off by Read.
        m_stack.push_back(placed);
        return pos;
    }

    std::string_view m_text;
    std::vector<Element*> m_stack;
};

// Searches depth first in document order and returns the first match; from itself is not tested.
// An empty tag accepts any element, and the id value is compared with case.
const Element* FindById(const Element& from, std::string_view tag, std::string_view id)
{
    for (const Child& child : from.children) {
        if (!child.element)
            continue;
        const Element& el = *child.element;
        const std::string* elId = el.Attr("id");
        if (elId && *elId == id && (tag.empty() || el.name == tag))
            return &el;
        if (const Element* found = FindById(el, tag, id))
            return found;
    }
    return nullptr;
}

// Looks at the descendants only, not at from itself.
bool AnyCutOff(const Element& from)
{
    for (const Child& child : from.children)
        if (child.element && (child.element->bCutOff || AnyCutOff(*child.element)))
            return true;
    return false;
}

void AppendTextContent(const Element& el, std::string& out)
{
    for (const Child& child : el.children) {
        if (child.element)
            AppendTextContent(*child.element, out);
        else
            out += child.text;
    }
}

// Declared ahead because it and CollectTypedNodes call each other.
std::unique_ptr<ForumNode> NodeFromElement(const Element& el);

// The typed elements under el (through untyped wrappers), in document order.
void CollectTypedNodes(const Element& el, std::vector<std::unique_ptr<ForumNode>>& out)
{
    for (const Child& child : el.children) {
        if (!child.element)
            continue;
        // A typed element is not searched further here; NodeFromElement takes what is inside it as
        // its children, so nested nodes do not also appear beside it. Text in untyped wrappers is
        // dropped.
        if (child.element->Attr("type"))
            out.push_back(NodeFromElement(*child.element));
        else
            CollectTypedNodes(*child.element, out);
    }
}

// Leaves the handle and pParent for CForumTree::Index and Append to set. A leaf takes all text
// below it and gets no children, even if typed elements are nested in it.
std::unique_ptr<ForumNode> NodeFromElement(const Element& el)
{
    auto node = std::make_unique<ForumNode>();
    node->attrs = el.attrs;
    if (IsLeafType(node->Type())) {
        AppendTextContent(el, node->strText);
        return node;
    }
    // A container: its caption is a leading <caption> element, or the bare text before its first
    // child element.
    std::string bare;
    bool captionTaken = false;
    bool seenElement = false;
    for (const Child& child : el.children) {
        if (!child.element) {
            if (!seenElement)
                bare += child.text;
            continue;
        }
        const Element& sub = *child.element;
        // Only a caption that is the first child element counts; a later one is treated as a
        // wrapper and its text is lost.
        if (!seenElement && !captionTaken && sub.name == "caption") {
            AppendTextContent(sub, node->strText);
            captionTaken = true;
        } else if (sub.Attr("type")) {
            node->children.push_back(NodeFromElement(sub));
        } else {
            CollectTypedNodes(sub, node->children);
        }
        // From here on bare text is ignored. "News", a board element and then "tail" give the
        // caption "News", and line breaks between the children do no harm.
        seenElement = true;
    }
    if (!captionTaken)
        node->strText = Trim(bare);
    return node;
}

// The reader accepts nearly any run of characters as an attribute name; those that fail this test
// are left out on writing, as they could break the tag.
bool IsWritableAttrName(std::string_view name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
    });
}

void AppendAttrs(const std::vector<std::pair<std::string, std::string>>& attrs, std::string& out)
{
    for (const auto& [name, value] : attrs) {
        if (!IsWritableAttrName(name))
            continue;
        out += ' ';
        out += name;
        out += "=\"";
        out += EscapeMarkup(value);
        out += '"';
    }
}

// Indents two spaces per level, so depth 2 gives four. A leaf's text is written tight against its
// tags, because reading does not trim it. On reading, the type attribute and not the tag name
// decides what a node is.
void AppendNode(const ForumNode& node, std::string& out, int depth)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (node.IsLeaf()) {
        out += "<option";
        AppendAttrs(node.attrs, out);
        out += '>';
        out += EscapeMarkup(node.strText);
        out += "</option>\n";
        return;
    }
    out += "<options";
    AppendAttrs(node.attrs, out);
    // Written even when the text is empty, so that reading finds a leading caption and does not
    // fall back on the white space around the children.
    out += "><caption>";
    out += EscapeMarkup(node.strText);
    out += "</caption>\n";
    for (const auto& child : node.children)
        AppendNode(*child, out, depth + 1);
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "</options>\n";
}

std::string OriginMarkup(const CForumTree& tree)
{
    std::string out = "\n<div id=\"origin\"";
    std::vector<std::pair<std::string, std::string>> attrs;
    // The id is already written above; copying it again would give the element two.
    for (const auto& attr : tree.Origin().attrs)
        if (!EqualsNoCase(attr.first, "id"))
            attrs.push_back(attr);
    AppendAttrs(attrs, out);
    out += ">\n";
    for (const auto& site : tree.Origin().children)
        AppendNode(*site, out, 1);
    out += "</div>\n";
    return out;
}

std::string LinksMarkup(const CForumTree& tree)
{
    std::string out = "\n";
    for (const auto& link : tree.Links().children)
        AppendNode(*link, out, 1);
    return out;
}

// The character of an entity's name (without "&" and ";"), appended; false when unknown.
bool DecodeEntity(std::string_view name, std::string& out)
{
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    // Named entities are matched with case, so "AMP" is unknown.
    for (const auto& [entity, text] : kNamed) {
        if (name == entity) {
            out += text;
            return true;
        }
    }
    if (name.size() < 2 || name[0] != '#')
        return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Eight digits cannot overflow 32 bits, in decimal or in hexadecimal.
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t code = 0;
    for (char c : digits) {
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (value < 0)
            return false;
        // For "#x41" the digits give 4 * 16 + 1 = 65, the letter A.
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
    }
    // Zero, values beyond the Unicode range and surrogate halves are refused, so the caller leaves
    // them in the text as they were.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    AppendUtf8(out, code);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Text

std::string DecodeEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        const size_t semi = text.find(';', amp + 1);
        // The semicolon may be at most ten characters after the ampersand, which stops a lone
        // ampersand from pairing with a distant one. If nothing is decoded, just the ampersand is
        // copied and scanning resumes behind it, so "&&lt;" becomes "&<".
        if (semi != npos && semi - amp <= 10 && DecodeEntity(text.substr(amp + 1, semi - amp - 1), out)) {
            pos = semi + 1;
        } else {
            out += '&';
            pos = amp + 1;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Nodes

const std::string* ForumNode::Attr(std::string_view name) const
{
    // The result points into attrs and may dangle once an attribute is added or removed.
    for (const auto& [key, value] : attrs)
        if (EqualsNoCase(key, name))
            return &value;
    return nullptr;
}

std::string ForumNode::AttrOr(std::string_view name, std::string_view fallback) const
{
    const std::string* value = Attr(name);
    return value ? *value : std::string(fallback);
}

// An existing attribute keeps its place and the spelling of its name, a new one goes last; that
// order shows in the written markup and in the page shapes.
void ForumNode::SetAttr(std::string_view name, std::string_view value)
{
    for (auto& [key, current] : attrs) {
        if (EqualsNoCase(key, name)) {
            current = value;
            return;
        }
    }
    attrs.emplace_back(std::string(name), std::string(value));
}

bool ForumNode::RemoveAttr(std::string_view name)
{
    auto it = std::find_if(attrs.begin(), attrs.end(), [&](const auto& attr) { return EqualsNoCase(attr.first, name); });
    if (it == attrs.end())
        return false;
    attrs.erase(it);
    return true;
}

bool ForumNode::IsLeaf() const
{
    return IsLeafType(Type());
}

// Copies the subtree without its handles and leaves the top copy's pParent unset; the copy can be
// found by handle only after it is appended to a tree.
std::unique_ptr<ForumNode> ForumNode::Clone() const
{
    auto copy = std::make_unique<ForumNode>();
    copy->attrs = attrs;
    copy->strText = strText;
    for (const auto& child : children) {
        copy->children.push_back(child->Clone());
        copy->children.back()->pParent = copy.get();
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------
// The tree

CForumTree::CForumTree() : m_origin(std::make_unique<ForumNode>()), m_links(std::make_unique<ForumNode>())
{
    // Defaults for a tree built from nothing; ParseForumTree replaces them with the file's. The
    // two root nodes are never indexed, so Find does not return them.
    m_origin->attrs = {{"id", "origin"}, {"boardid", "0"}};
}

// Moving hands over the roots without moving any node, so the raw pointers in m_index and pParent
// stay valid.
CForumTree::CForumTree(CForumTree&&) noexcept = default;
CForumTree& CForumTree::operator=(CForumTree&&) noexcept = default;
CForumTree::~CForumTree() = default;

ForumNode* CForumTree::Find(intptr_t hNode) const
{
    auto it = m_index.find(hNode);
    return it == m_index.end() ? nullptr : it->second;
}

// Compares as text, so a site whose id is written "07" is not found for 7.
ForumNode* CForumTree::FindSite(int bbs_id) const
{
    const std::string id = std::to_string(bbs_id);
    for (const auto& site : m_origin->children)
        if (site->AttrOr("id") == id)
            return site.get();
    return nullptr;
}

// The node itself counts if it is a site; null gives null.
ForumNode* CForumTree::SiteOf(ForumNode* node)
{
    for (; node; node = node->pParent)
        if (node->IsSite())
            return node;
    return nullptr;
}

// Numbers the subtree with parents before children: with the next handle at 5, a site with two
// boards gets 5, 6 and 7. The counter only goes up, so a removed node's handle is not given out
// again and an old one finds nothing.
void CForumTree::Index(ForumNode& node)
{
    node.hNode = m_nNextHandle++;
    m_index[node.hNode] = &node;
    for (auto& child : node.children) {
        child->pParent = &node;
        Index(*child);
    }
}

// Must run while the nodes still exist, since the index holds raw pointers to them.
void CForumTree::Unindex(ForumNode& node)
{
    m_index.erase(node.hNode);
    node.hNode = 0;
    for (auto& child : node.children)
        Unindex(*child);
}

// Takes ownership and gives the whole subtree new handles. The returned pointer stays valid when
// more siblings are added.
ForumNode* CForumTree::Append(ForumNode& parent, std::unique_ptr<ForumNode> node)
{
    node->pParent = &parent;
    Index(*node);
    parent.children.push_back(std::move(node));
    return parent.children.back().get();
}

// Passes the subtree to the caller with its handles cleared. Returns null for a node without a
// parent, such as either root.
std::unique_ptr<ForumNode> CForumTree::Remove(ForumNode& node)
{
    ForumNode* parent = node.pParent;
    if (!parent)
        return nullptr;
    auto& siblings = parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& child) { return child.get() == &node; });
    if (it == siblings.end())
        return nullptr;
    std::unique_ptr<ForumNode> removed = std::move(*it);
    siblings.erase(it);
    Unindex(*removed);
    removed->pParent = nullptr;
    return removed;
}

void CForumTree::ReplaceChildren(ForumNode& node, std::vector<std::unique_ptr<ForumNode>> children)
{
    // All old children leave the index before clear destroys them; otherwise Find could return a
    // dead node. Pointers to them are invalid afterwards, and the new children have new handles.
    for (auto& child : node.children)
        Unindex(*child);
    node.children.clear();
    for (auto& child : children)
        Append(node, std::move(child));
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

std::optional<CForumTree> ParseForumTree(std::string_view fileText, std::string* error)
{
    // The elements found below point into this document, so it has to live until their nodes are
    // built.
    const auto document = MarkupReader(fileText).Read();
    const Element* dd = FindById(*document, "widget", "dd");
    if (!dd) {
        if (error)
            *error = "no element with id \"dd\"";
        return std::nullopt;
    }
    const Element* origin = FindById(*dd, {}, "origin");
    if (!origin) {
        if (error)
            *error = "no element with id \"origin\" inside \"dd\"";
        return std::nullopt;
    }
    // A file cut short is not taken for a smaller tree: both lists must be whole, and a file
    // without the link list must not end inside an element.
    const Element* dd2 = FindById(*document, "widget", "dd2");
    // A text ending among the sites leaves dd and origin open and is refused. If both lists are
    // closed, a missing end tag of the enclosing page is tolerated.
    const bool cutOff = dd->bCutOff || origin->bCutOff || (dd2 && dd2->bCutOff) ||
                        (!dd2 && AnyCutOff(*document));
    if (cutOff) {
        if (error)
            *error = "the file ends inside the site tree";
        return std::nullopt;
    }
    CForumTree tree;
    tree.Origin().attrs = origin->attrs;
    std::vector<std::unique_ptr<ForumNode>> sites;
    CollectTypedNodes(*origin, sites);
    for (auto& site : sites)
        tree.Append(tree.Origin(), std::move(site));
    // Without a dd2 element the link list is simply empty.
    if (dd2) {
        std::vector<std::unique_ptr<ForumNode>> links;
        CollectTypedNodes(*dd2, links);
        for (auto& link : links)
            tree.Append(tree.Links(), std::move(link));
    }
    return tree;
}

std::vector<std::unique_ptr<ForumNode>> ParseNodeMarkup(std::string_view markup)
{
    // Uses no tree, so it can run away from the thread that owns one. Unlike ParseForumTree it
    // accepts markup that is cut short.
    const auto document = MarkupReader(markup).Read();
    std::vector<std::unique_ptr<ForumNode>> nodes;
    CollectTypedNodes(*document, nodes);
    return nodes;
}

std::string SerializeNode(const ForumNode& node)
{
    std::string out;
    AppendNode(node, out, 0);
    return out;
}

std::string SerializeForumTree(const CForumTree& tree, std::string_view templateText)
{
    const auto document = MarkupReader(templateText).Read();
    const Element* dd = FindById(*document, "widget", "dd");
    const Element* dd2 = FindById(*document, "widget", "dd2");
    // An element that was properly closed ends before the last character, while an open one ends
    // at the text's size and is refused. The last condition refuses one list nested in the other,
    // as their regions could not be replaced separately.
    const bool usable = dd && dd2 && dd->nInnerEnd != npos && dd2->nInnerEnd != npos &&
                        dd->nInnerEnd < templateText.size() && dd2->nInnerEnd < templateText.size() &&
                        (dd->nInnerEnd <= dd2->nInnerBegin || dd2->nInnerEnd <= dd->nInnerBegin);
    if (!usable) {
        // An empty or unsuitable template gives a minimal page that has both lists and can serve
        // as the template next time.
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>forum view</title></head><body>\n"
               "<widget id=\"dd\">" +
               OriginMarkup(tree) + "</widget>\n<widget id=\"dd2\">" + LinksMarkup(tree) +
               "</widget>\n<div id=\"layer_mask\" style=\"display:none\"></div>\n</body></html>\n";
    }
    struct Region
    {
        size_t begin;
        size_t end;
        std::string text;
    };
    std::vector<Region> regions = {{dd->nInnerBegin, dd->nInnerEnd, OriginMarkup(tree)},
                                   {dd2->nInnerBegin, dd2->nInnerEnd, LinksMarkup(tree)}};
    // The copying below needs ascending regions, and the template may have the lists in either
    // order.
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
    std::string out;
    size_t pos = 0;
    // With regions 100 to 200 and 300 to 350, this copies 0 to 100, the first list, 200 to 300 and
    // the second list; the rest from 350 follows after the loop. Everything outside the regions is
    // kept byte for byte.
    for (const Region& region : regions) {
        out.append(templateText.substr(pos, region.begin - pos));
        out += region.text;
        pos = region.end;
    }
    out.append(templateText.substr(pos));
    return out;
}

} // namespace palaver
