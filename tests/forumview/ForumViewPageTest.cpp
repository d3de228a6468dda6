// The site tree view's page shows exactly what its model holds: every node with its handle, kind,
// shown attributes and text, after creation, after changes that bring new node shapes and hostile
// text, and after the page starts over.
#include "ForumViewWorld.h"

#include "AsciiText.h"
#include "ForumPageModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace palaver {
namespace {

using namespace test;

// Every node element of the page's two lists in document order: handle, the handle of the node it is
// in (0 at the top), list, tag, its attributes sorted (the page's own class of the selection and the
// style it gives a site for its height set apart) and its text.
QJsonArray PageNodes(CViewHost& view)
{
    const QVariant json = RunJs(view, QStringLiteral(R"((function () {
  var out = [];
  ['dd', 'dd2'].forEach(function (list) {
    document.getElementById(list).querySelectorAll('[data-node]').forEach(function (el) {
      var parent = el.parentNode.closest('[data-node]');
      var attrs = [];
      Array.prototype.forEach.call(el.attributes, function (a) {
        var own = (a.name === 'class' && /^(current)?$/.test(a.value)) ||
                  (a.name === 'style' && /^--rows: ?\d+;$/.test(a.value) && el.parentNode.id === 'origin');
        if (!own) attrs.push([a.name, a.value]);
      });
      attrs.sort(function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
      var caption = el.firstElementChild;
      var text = el.tagName === 'ITEM' ? el.textContent : caption && caption.tagName === 'CAPTION' ? caption.textContent : null;
      out.push([Number(el.getAttribute('data-node')), parent ? Number(parent.getAttribute('data-node')) : 0, list,
                el.tagName.toLowerCase(), attrs, text, el.classList.contains('current')]);
    });
  });
  return JSON.stringify(out);
})())"));
    return QJsonDocument::fromJson(json.toString().toUtf8()).array();
}

// The same as the model says the page shows it.
void AppendModelNodes(const CHtmlForumView& view, const ForumNode& parent, const char* list, QJsonArray& out)
{
    const bool top = &parent == &view.Tree().Origin() || &parent == &view.Tree().Links();
    for (const auto& child : parent.children) {
        std::vector<std::pair<std::string, std::string>> attrs{{"data-node", std::to_string(child->hNode)}};
        for (const auto& [name, value] : child->attrs) {
            if (std::any_of(kPageAttributes.begin(), kPageAttributes.end(),
                            [&](std::string_view shown) { return EqualsNoCase(shown, name); }))
                attrs.emplace_back(ToLower(name), value);
        }
        std::sort(attrs.begin(), attrs.end());
        QJsonArray attrArray;
        for (const auto& [name, value] : attrs)
            attrArray.append(QJsonArray{QString::fromStdString(name), QString::fromStdString(value)});
        const bool selected = child->hNode == view.elSelectedNode || child->hNode == view.elSelectedLink;
        out.append(QJsonArray{static_cast<qint64>(child->hNode), top ? 0 : static_cast<qint64>(parent.hNode),
                              QString::fromLatin1(list), child->IsLeaf() ? QStringLiteral("item") : QStringLiteral("options"),
                              attrArray, QString::fromStdString(child->strText), selected});
        AppendModelNodes(view, *child, list, out);
    }
}

void ExpectPageShowsTheModel(CHtmlForumView& view, const char* when)
{
    QJsonArray expected;
    AppendModelNodes(view, view.Tree().Origin(), "dd", expected);
    AppendModelNodes(view, view.Tree().Links(), "dd2", expected);
    const QJsonArray shown = PageNodes(view);
    EXPECT_EQ(shown, expected) << when << "\npage:  " << QJsonDocument(shown).toJson().toStdString()
                               << "\nmodel: " << QJsonDocument(expected).toJson().toStdString();
}

TEST(ForumView, PageShowsEveryNodeAsTheModelHoldsItThroughChangesAndReloads)
{
    ViewWorld world;
    const std::string hostile = "\"q\" \\ </script><b>b</b> &amp; \u2028中文";
    world.WriteTree(test::TreeFileText(
        "<options type=\"root\" id=\"1\" value=\"" + world.SiteUrl(1) + "\" isLogin=\"false\" onclick=\"alert(1)\""
        " style=\"display:none\"><caption>S</caption>\n"
        "  <options type=\"node\" name=\"G\" check=\"on\" class=\"hidden\"><caption>G &quot;&lt;i&gt;</caption>\n"
        "    <option type=\"leaf\" boardid=\"10\" preload=\"no\" isloaded=\"no\" value=\"/10.html\" title=\"t10\""
        " check=\"on\" id=\"item10\">B &lt;10&gt;</option>\n"
        "    <option type=\"loading\" boardid=\"11\" preload=\"yes\" value=\"/11.html\" title=\"t11\">B11</option>\n"
        "  </options>\n"
        "  <option type=\"leaf\" boardid=\"12\" value=\"/12.html\" onmouseover=\"alert(2)\">B12</option>\n"
        "  <options type=\"node\" name=\"empty\"><caption>empty</caption></options>\n"
        "</options>\n"
        "<options type=\"root\" id=\"3\" value=\"" + world.SiteUrl(3) + "\" isLogin=\"false\"><caption>Single</caption>\n"
        "  <option type=\"leaf\" boardid=\"30\" value=\"/30.html\" preload=\"yes\">P</option>\n"
        "</options>\n",
        kFixtureLinks));
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));
    ExpectPageShowsTheModel(*view, "after creation");

    // Changes that bring node shapes the page has not seen, hostile text, a new link, a site gone.
    const ForumNode& classic = *view->Tree().Origin().children[0];
    ASSERT_TRUE(view->SetBoardNodeLoading(Handle(*view, "10")));
    ASSERT_TRUE(view->SetNodeAttribute(classic.hNode, "isLogin", "true"));
    ASSERT_TRUE(view->SetNodeText(classic.children[0]->hNode, hostile));
    ASSERT_TRUE(view->SetNodeAttribute(Handle(*view, "12"), "title", hostile));
    ASSERT_NE(view->AddNode(view->Tree().Links().children[0]->hNode, [&] {
        auto node = std::make_unique<ForumNode>();
        node->attrs = {{"type", "leaf"}, {"value", "http://c.example/"}, {"title", hostile}, {"onclick", "alert(3)"}};
        node->strText = hostile;
        return node;
    }()), 0);
    ASSERT_TRUE(view->RemoveNode(view->Tree().Origin().children[1]->hNode));
    view->SelectNode(Handle(*view, "12"));
    ASSERT_TRUE(WaitShown(*view));
    ExpectPageShowsTheModel(*view, "after changes");

    // A page that starts over renders the whole model again, with every shape met so far.
    const qint64 rendered = view->LastRenderedPatch();
    view->Page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(WaitFor([&] { return view->IsReady() && view->LastRenderedPatch() > rendered; }));
    ExpectPageShowsTheModel(*view, "after a reload");
}

// The rows a node takes on screen: its own, and those of its children unless it is collapsed.
int ShownRows(const ForumNode& node, const std::set<intptr_t>& collapsed)
{
    int rows = 1;
    if (node.IsLeaf() || collapsed.count(node.hNode))
        return rows;
    for (const auto& child : node.children)
        rows += ShownRows(*child, collapsed);
    return rows;
}

// Each site's height in rows, as the page gives it and as the model says it should be.
void ExpectSiteRows(CHtmlForumView& view, const std::set<intptr_t>& collapsed, const char* when)
{
    QJsonArray expected;
    for (const auto& site : view.Tree().Origin().children)
        expected.append(QJsonArray{static_cast<qint64>(site->hNode), ShownRows(*site, collapsed)});
    const QVariant json = RunJs(view, QStringLiteral(R"((function () {
  var out = [];
  document.querySelectorAll('#origin > options').forEach(function (el) {
    out.push([Number(el.getAttribute('data-node')), Number(el.style.getPropertyValue('--rows'))]);
  });
  return JSON.stringify(out);
})())"));
    const QJsonArray shown = QJsonDocument::fromJson(json.toString().toUtf8()).array();
    EXPECT_EQ(shown, expected) << when << "\npage:  " << QJsonDocument(shown).toJson().toStdString()
                               << "\nmodel: " << QJsonDocument(expected).toJson().toStdString();
}

TEST(ForumView, SiteHeightCountsItsShownRowsThroughCollapsingAndRedrawing)
{
    ViewWorld world;
    world.WriteTree(test::TreeFileText(
        "<options type=\"root\" id=\"1\" value=\"" + world.SiteUrl(1) + "\" isLogin=\"false\"><caption>S</caption>\n"
        "  <options type=\"node\" name=\"G\"><caption>G</caption>\n"
        "    <option type=\"leaf\" boardid=\"10\" value=\"/10.html\">B10</option>\n"
        "    <options type=\"node\" name=\"H\"><caption>H</caption>\n"
        "      <option type=\"leaf\" boardid=\"11\" value=\"/11.html\">B11</option>\n"
        "      <option type=\"leaf\" boardid=\"13\" value=\"/13.html\">B13</option>\n"
        "    </options>\n"
        "  </options>\n"
        "  <option type=\"leaf\" boardid=\"12\" value=\"/12.html\">B12</option>\n"
        "  <options type=\"node\" name=\"empty\"><caption>empty</caption></options>\n"
        "</options>\n"
        "<options type=\"root\" id=\"3\" value=\"" + world.SiteUrl(3) + "\" isLogin=\"false\"><caption>Single</caption>\n"
        "  <option type=\"leaf\" boardid=\"30\" value=\"/30.html\">P</option>\n"
        "</options>\n",
        kFixtureLinks));
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));
    std::set<intptr_t> collapsed;
    ExpectSiteRows(*view, collapsed, "after creation");

    // Collapsing the inner group, then the outer one, takes their rows off the site's height.
    const ForumNode& group = *view->Tree().Origin().children[0]->children[0];
    const intptr_t inner = group.children[1]->hNode;
    for (intptr_t h : {inner, group.hNode}) {
        Dispatch(*view, NodeExpr(h) + QStringLiteral(".querySelector('caption > .twisty')"), "click");
        collapsed.insert(h);
        ExpectSiteRows(*view, collapsed, "after collapsing");
    }

    // A site drawn again keeps its collapsed groups, and its height follows a board added.
    ASSERT_TRUE(view->SetNodeText(Handle(*view, "12"), "B12 again"));
    ASSERT_TRUE(WaitShown(*view));
    ExpectSiteRows(*view, collapsed, "after the site was drawn again");
    Dispatch(*view, NodeExpr(group.hNode) + QStringLiteral(".querySelector('caption > .twisty')"), "click");
    collapsed.erase(group.hNode);
    ASSERT_NE(view->AddNode(group.hNode, [] {
        auto node = std::make_unique<ForumNode>();
        node->attrs = {{"type", "leaf"}, {"boardid", "14"}, {"value", "/14.html"}};
        node->strText = "B14";
        return node;
    }()), 0);
    ASSERT_TRUE(WaitShown(*view));
    ExpectSiteRows(*view, collapsed, "after a board was added");
}

} // namespace
} // namespace palaver
