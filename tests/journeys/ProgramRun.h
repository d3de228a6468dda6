#pragma once
// One run of the real program for a journey: the start-up pieces of src/ui/Program.h on a home
// folder of the journey's own, with the demo's loopback fake forum (as scripts/demo starts it), and
// helpers that act on the window's real elements the way a user does.

#include "FakeForum.h"
#include "FixtureServer.h"
#include "Program.h"

#include <QString>
#include <QVariant>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace palaver {

class CHtmlForumView;
class CHTMLTopicView;
class CHtmlReplyView;
class CMainFrame;
class CViewHost;

namespace test {

inline constexpr int kJourneyWaitMs = 60000;

// The user's home of a journey and the demo's fake forum it uses; runs of the program come and go.
class JourneyHome
{
public:
    JourneyHome();
    std::filesystem::path Path() const { return m_dir.Path(); }
    FakeForum forum;

private:
    TempDir m_dir;
};

class ProgramRun
{
public:
    explicit ProgramRun(JourneyHome& home);
    // Closes the window as a user does (the confirmation answered) when still open, then shuts down.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    CMainFrame& Frame() const;
    CHtmlForumView& Forum() const;
    CHTMLTopicView& Topics() const;
    CHtmlReplyView& Reply() const;
    CProgramWindow& Window() const { return *m_window; }
    std::string Url(const std::string& path) const { return m_home.forum.BaseUrl() + path; }

    // True once the tree, the topic list and the reply pane are shown with everything sent to them.
    bool ViewsReady() const;
    // Closes the window through its close button's path, answering the confirmation.
    void Close();

    QVariant Js(CViewHost& view, const QString& script) const;
    QVariant TabJs(int tab, const QString& script) const;
    int TabCount() const;
    int TabTitled(const QString& title) const;
    QString TabUrl(int tab) const;
    QString TabText(int tab) const;

    // The tree's boards (id, caption) under a site in the order shown; sites by their ids.
    std::vector<int> SiteIds() const;
    std::vector<int> BoardsOf(int siteId) const;
    intptr_t BoardNode(int boardId) const;
    std::string PageNodeAttr(intptr_t node, const std::string& name) const;
    void MouseOnNode(intptr_t node, const char* type) const;
    void NodeMenuItem(intptr_t node, const char* item) const;
    // Double click on the board's node; true once the list shows its rows.
    bool ShowBoard(int boardId);
    std::vector<std::string> TopicRows() const;
    void ClickTopicRow(const std::string& url) const;
    // Right click on a row and a click on an item of the menu it opens.
    void TopicRowMenuItem(const std::string& url, const char* item) const;
    // The row's "type" attribute as the list's page shows it.
    std::string TopicRowType(const std::string& url) const;

    // Message boxes met during the run, answered with boxAnswer.
    std::vector<std::string> boxes;
    int boxAnswer = 0x00000400; // QMessageBox::Ok

private:
    JourneyHome& m_home;
    ProgramHome m_programHome;
    std::unique_ptr<CProgramWindow> m_window;
    bool m_bClosed = false;
};

} // namespace test
} // namespace palaver
