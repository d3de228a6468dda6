/*
 * Builds the saved site tree the view's page tests load, and the steps from a board id to an event
 * on its page element. Handle finds the node in the view's tree, NodeExpr turns its handle into a
 * selector, and Dispatch runs that in the page through RunJs. WaitShown comes first, since an
 * element exists only once its patch is rendered.
 */
#include "ForumViewWorld.h"

#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace palaver::test {

std::string FixtureSites(int port)
{
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    // The root ids match the indexes SiteUrl takes: 1 is /classic, 3 is /single. The leaves differ
    // on purpose: board 11 is saved as still loading, 12 has no isloaded, 13 has no preload, and
    // two have a missing or non-numeric boardid.
    return "<options type=\"root\" id=\"1\" value=\"" + host + "/classic\" isLogin=\"true\"><caption>S(登录者:bob)</caption>\n"
           "  <option type=\"leaf\" boardid=\"10\" value=\"/classic/forum-10.html\" preload=\"no\" isloaded=\"yes\">B</option>\n"
           "  <options type=\"node\" name=\"G\"><caption>G</caption>\n"
           "    <option type=\"loading\" boardid=\"11\" value=\"/classic/forum-11.html\" preload=\"yes\" "
           "title=\"双击,停止预读\" isloaded=\"yes\">B</option>\n"
           "    <options type=\"node\" name=\"H\"><caption>H</caption>\n"
           "      <option type=\"leaf\" boardid=\"12\" value=\"/classic/forum-12.html\" preload=\"no\">B</option>\n"
           "    </options>\n"
           "  </options>\n"
           "  <option type=\"leaf\" boardid=\"13\" value=\"/classic/forum-13.html\">Gone</option>\n"
           "</options>\n"
           "<options type=\"root\" id=\"3\" value=\"" + host + "/single\" isLogin=\"false\"><caption>Single</caption>\n"
           "  <option type=\"leaf\" boardid=\"30\" value=\"/single/list.asp\" preload=\"yes\">P</option>\n"
           "  <option type=\"leaf\" value=\"/nobid.html\">没有编号</option>\n"
           "  <option type=\"leaf\" boardid=\"x1\" value=\"/x1.html\">编号不是数字</option>\n"
           "</options>\n";
}

bool WaitShown(const CHtmlForumView& view)
{
    // Both numbers are read again on each poll, so a patch issued during the wait must be rendered
    // too.
    return WaitFor([&] { return view.IsReady() && view.LastRenderedPatch() >= view.LastPatchNumber(); });
}

QVariant RunJs(CViewHost& view, const QString& script)
{
    return RunScript(view.Page(), script, 20000);
}

QString NodeExpr(intptr_t hNode)
{
    return QStringLiteral("document.querySelector('[data-node=\"%1\"]')").arg(static_cast<qint64>(hNode));
}

void Dispatch(CViewHost& view, const QString& element, const char* type)
{
    // A failed ASSERT leaves only this function; the calling test runs on. The event bubbles, so
    // handlers on ancestors see it.
    ASSERT_TRUE(RunJs(view, QStringLiteral("(function(){ var el = %1; if (!el) return false;"
                                           " el.dispatchEvent(new MouseEvent('%2', {bubbles: true, cancelable: true,"
                                           " button: 0, clientX: 20, clientY: 20})); return true; })()")
                                .arg(element, QString::fromLatin1(type)))
                    .toBool())
        << element.toStdString();
}

const ForumNode* FindBoardNode(const ForumNode& from, const std::string& boardId)
{
    for (const auto& child : from.children) {
        // Depth first, parent before children; from itself is not tested.
        if (child->AttrOr("boardid") == boardId)
            return child.get();
        if (const ForumNode* found = FindBoardNode(*child, boardId))
            return found;
    }
    return nullptr;
}

intptr_t Handle(const CHtmlForumView& view, const std::string& boardId)
{
    const ForumNode* node = FindBoardNode(view.Tree().Origin(), boardId);
    return node ? node->hNode : 0;
}

const ForumNode* ChildByText(const ForumNode& parent, const std::string& text)
{
    // Direct children only; among equal texts the first wins. The tree keeps ownership of the
    // node.
    for (const auto& child : parent.children)
        if (child->strText == text)
            return child.get();
    return nullptr;
}

} // namespace palaver::test
