#pragma once
// The program's main window as a user meets it, for the tests of this folder: the demo's three fake
// forums (tests/fixtures/demo/sites.json, read with the shipped conf.db rules and page templates),
// real databases and a user tree of their boards, and the real frame built with its real views (site
// tree with its engine and threads, topic list, reply pane, tool bar). The pages are driven on their
// own elements.

#include "FakeForum.h"
#include "FixtureServer.h"
#include "MainFrame.h"

#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>
#include <string>

class QWebEnginePage;

namespace palaver {

class CHtmlForumView;
class CHtmlReplyView;
class CHTMLTopicView;
class CLocalDatabase;
class CViewHost;

namespace test {

// How long a test waits for a page, a read or a download on a busy machine.
inline constexpr int kSlowMs = 90000;


class MainWindowWorld
{
public:
    MainWindowWorld();
    ~MainWindowWorld();
    MainWindowWorld(const MainWindowWorld&) = delete;
    MainWindowWorld& operator=(const MainWindowWorld&) = delete;

    CHtmlForumView& Forum() const;
    CHTMLTopicView& Topics() const;
    CHtmlReplyView& Reply() const;

    std::string Base() const { return forum.BaseUrl(); }
    std::string SiteUrl(const std::string& path) const { return forum.BaseUrl() + path; }
    std::string TreeFile() const { return dir / "forum_view.htm"; }

    // A script in a view's page, or in the page of a browser tab.
    QVariant Js(CViewHost& view, const QString& script) const;
    QVariant TabJs(int tab, const QString& script) const;
    // The handle of a board's (or group's) node in the site tree; 0 when none.
    intptr_t BoardNode(int boardId) const;
    // An attribute of a node's element in the site tree's page ("<none>" when no element).
    std::string PageNodeAttr(intptr_t node, const std::string& name) const;
    // Mouse events on a node's element, as the page's own listeners see them.
    void MouseOnNode(intptr_t node, const char* type) const;
    // Opens the node's menu (a right click) and chooses an item of it.
    void NodeMenuItem(intptr_t node, const char* item) const;
    // Shows a board in the topic list by a double click on its node; true when its rows are drawn.
    bool ShowBoard(int boardId);
    // Rows of the topic list's page: their addresses.
    std::vector<std::string> TopicRows() const;
    // A plain click on a topic row of the list's page.
    void ClickTopicRow(const std::string& url) const;
    // The tab whose title is the text; -1 when none.
    int TabTitled(const QString& title) const;
    int TabCount() const;

    // Every message box is answered with boxAnswer and its text kept (none may wait for a person).
    std::vector<std::string> boxes;
    int boxAnswer = 0x00000400; // QMessageBox::Ok

    FakeForum forum;
    TempDir dir;
    // The boards of the user's tree, by the ids the sites' board maps gave them.
    int coding = 0;       // Classic > 电脑网络 > 编程开发 (/classic/forum-7.html)
    int network = 0;      // Classic > 电脑网络 > 网络技术 (/classic/forum-8.html)
    int movies = 0;       // Modern > 影音娱乐 > 电影 (the site needs a login)
    int cooking = 0;      // Single > 美食 > 家常菜 (/single/board-5.asp)
    int classicGroup = 0; // the group 电脑网络
    std::atomic<int> viewEnds{0};
    std::unique_ptr<CMainFrame> frame;

private:
    std::unique_ptr<CLocalDatabase> m_previous;
};

// The fake forum's route for a path (and query), copied from the demo script with extra fields.
std::string DemoRouteWith(const std::string& path, const std::string& query, const std::string& extraFields);

} // namespace test
} // namespace palaver
