#include "ProgramRun.h"

#include "BrowserView.h"
#include "CustomTabView.h"
#include "FileUtil.h"
#include "ForumTree.h"
#include "FrameViews.h"
#include "HTMLTopicView.h"
#include "HtmlForumView.h"
#include "HtmlReplyView.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "UiTestApp.h"

#include <QElapsedTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver::test {

namespace {

QString NodeExpr(intptr_t node)
{
    return QStringLiteral("document.querySelector('[data-node=\"%1\"]')").arg(static_cast<qint64>(node));
}

QString RowExpr(const std::string& url)
{
    return QStringLiteral("Array.from(document.querySelectorAll('#topic_list tr.body'))"
                          ".find(r=>r.cells[1].getAttribute('remote')==='%1')")
        .arg(QString::fromStdString(url));
}

} // namespace

JourneyHome::JourneyHome() : forum("demo/sites.json")
{
    EXPECT_TRUE(forum.Running());
    // The demo host's login marks, as scripts/demo writes them.
    const std::string host = forum.HostPort();
    EXPECT_TRUE(WriteFileAtomic(Path() / "config" / "Cookie.setting",
                                "login " + host + " /modern/\nsuccess " + host + " groups/index.html\nlogout " + host +
                                    " logout\nusertag " + host + " username\n",
                                0600, true));
}

ProgramRun::ProgramRun(JourneyHome& home) : m_home(home)
{
    setenv("PALAVERDESK_HOME", home.Path().c_str(), 1);
    setenv("PALAVERDESK_DEMO_PORT", std::to_string(home.forum.Port()).c_str(), 1);
    setenv("PALAVERDESK_START_PAGE", (home.forum.BaseUrl() + "/").c_str(), 1);
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
        boxes.push_back(request.text.toStdString());
        std::fprintf(stderr, "BOX %s\n", boxes.back().c_str());
        return static_cast<QMessageBox::StandardButton>(boxAnswer);
    });
    QElapsedTimer clock;
    clock.start();
    m_programHome = OpenProgramHome();
    EXPECT_TRUE(m_programHome.databases.ok) << m_programHome.databases.error;
    ReportHomeProblems(m_programHome);
    m_window = std::make_unique<CProgramWindow>(clock);
    EXPECT_TRUE(WaitFor([&] { return ViewsReady(); }, kJourneyWaitMs));
}

ProgramRun::~ProgramRun()
{
    if (!m_bClosed)
        Close();
    m_window.reset();
    CloseProgramHome(m_programHome);
    SetMessageBoxHandler({});
}

void ProgramRun::Close()
{
    m_bClosed = true;
    const int answer = boxAnswer;
    boxAnswer = QMessageBox::Ok; // the confirmation
    Frame().close();
    boxAnswer = answer;
    EXPECT_TRUE(WaitFor([&] { return !Frame().isVisible(); }, kJourneyWaitMs));
}

CMainFrame& ProgramRun::Frame() const
{
    return m_window->Frame();
}

CHtmlForumView& ProgramRun::Forum() const
{
    return *Frame().Views()->ForumView();
}

CHTMLTopicView& ProgramRun::Topics() const
{
    return *Frame().Views()->TopicView();
}

CHtmlReplyView& ProgramRun::Reply() const
{
    return *Frame().Views()->ReplyPane();
}

bool ProgramRun::ViewsReady() const
{
    return Forum().IsReady() && Forum().LastRenderedPatch() >= Forum().LastPatchNumber() && Topics().IsReady() &&
           Reply().IsReady();
}

QVariant ProgramRun::Js(CViewHost& view, const QString& script) const
{
    return RunScript(view.Page(), script);
}

QVariant ProgramRun::TabJs(int tab, const QString& script) const
{
    CBrowserView* view = Frame().BrowserAt(tab);
    return view ? RunScript(view->Page(), script) : QVariant();
}

int ProgramRun::TabCount() const
{
    return Frame().BrowserTabs()->GetPageCount();
}

int ProgramRun::TabTitled(const QString& title) const
{
    for (int i = 0; i < TabCount(); ++i)
        if (Frame().BrowserTabs()->GetPageTitle(i) == title)
            return i;
    return -1;
}

QString ProgramRun::TabUrl(int tab) const
{
    CBrowserView* view = Frame().BrowserAt(tab);
    return view ? view->Url().toString() : QString();
}

QString ProgramRun::TabText(int tab) const
{
    return TabJs(tab, QStringLiteral("document.body ? document.body.textContent : ''")).toString();
}

std::vector<int> ProgramRun::SiteIds() const
{
    std::vector<int> ids;
    for (const auto& site : Forum().Tree().Origin().children)
        ids.push_back(std::atoi(site->AttrOr("id").c_str()));
    return ids;
}

std::vector<int> ProgramRun::BoardsOf(int siteId) const
{
    std::vector<int> boards;
    std::function<void(const ForumNode&)> walk = [&](const ForumNode& under) {
        for (const auto& child : under.children) {
            if (child->AttrOr("type") == "leaf")
                boards.push_back(std::atoi(child->AttrOr("boardid").c_str()));
            walk(*child);
        }
    };
    if (const ForumNode* site = Forum().Tree().FindSite(siteId))
        walk(*site);
    return boards;
}

intptr_t ProgramRun::BoardNode(int boardId) const
{
    std::function<intptr_t(const ForumNode&)> find = [&](const ForumNode& under) -> intptr_t {
        for (const auto& child : under.children) {
            if (child->AttrOr("boardid") == std::to_string(boardId))
                return child->hNode;
            if (intptr_t found = find(*child))
                return found;
        }
        return 0;
    };
    return find(Forum().Tree().Origin());
}

std::string ProgramRun::PageNodeAttr(intptr_t node, const std::string& name) const
{
    return Js(Forum(), QStringLiteral("(function(){var e=%1; return e ? (e.getAttribute('%2') || '') : '<none>';})()")
                           .arg(NodeExpr(node), QString::fromStdString(name)))
        .toString()
        .toStdString();
}

void ProgramRun::MouseOnNode(intptr_t node, const char* type) const
{
    const bool context = std::string(type) == "contextmenu";
    const QVariant done = Js(Forum(), QStringLiteral("(function(){var e=%1; if(!e) return false;"
                                                     " var t=e.querySelector(':scope > caption') || e;"
                                                     " var o={bubbles:true,cancelable:true,button:%3,clientX:40,clientY:40};"
                                                     " if('%2'==='click'){t.dispatchEvent(new MouseEvent('mousedown',o));"
                                                     " t.dispatchEvent(new MouseEvent('mouseup',o));}"
                                                     " t.dispatchEvent(new MouseEvent('%2',o)); return true;})()")
                                          .arg(NodeExpr(node), QString::fromLatin1(type))
                                          .arg(context ? 2 : 0));
    EXPECT_TRUE(done.toBool()) << "no element for node " << node;
}

void ProgramRun::NodeMenuItem(intptr_t node, const char* item) const
{
    MouseOnNode(node, "contextmenu");
    const QString click = QStringLiteral("(function(){var li=document.querySelector('menu.popup.shown li#%1');"
                                         " if(!li) return false; li.dispatchEvent(new MouseEvent('click',"
                                         "{bubbles:true,cancelable:true,button:0})); return true;})()")
                              .arg(QString::fromLatin1(item));
    EXPECT_TRUE(WaitFor([&] { return Js(Forum(), click).toBool(); }, kJourneyWaitMs)) << "no shown menu item " << item;
}

bool ProgramRun::ShowBoard(int boardId)
{
    MouseOnNode(BoardNode(boardId), "dblclick");
    return WaitFor([&] { return g_nCurrentBoardId.load() == boardId && !TopicRows().empty(); }, kJourneyWaitMs);
}

std::vector<std::string> ProgramRun::TopicRows() const
{
    std::vector<std::string> rows;
    const QVariant list = Js(Topics(), QStringLiteral("Array.from(document.querySelectorAll('#topic_list tr.body'))"
                                                      ".map(r => r.cells[1].getAttribute('remote')).join('\\n')"));
    for (const QString& url : list.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows.push_back(url.toStdString());
    return rows;
}

void ProgramRun::ClickTopicRow(const std::string& url) const
{
    const QVariant done = Js(Topics(), QStringLiteral("(function(){var r=%1; if(!r) return false;"
                                                      "var o={bubbles:true,cancelable:true,button:0,clientX:60,clientY:60};"
                                                      "var c=r.cells[1]; c.dispatchEvent(new MouseEvent('mousedown',o));"
                                                      "c.dispatchEvent(new MouseEvent('mouseup',o));"
                                                      "c.dispatchEvent(new MouseEvent('click',o)); return true;})()")
                                           .arg(RowExpr(url)));
    EXPECT_TRUE(done.toBool()) << "no row " << url;
}

void ProgramRun::TopicRowMenuItem(const std::string& url, const char* item) const
{
    const QVariant opened = Js(Topics(), QStringLiteral("(function(){var r=%1; if(!r) return false;"
                                                        "var o={bubbles:true,cancelable:true,button:2,clientX:60,clientY:60};"
                                                        "var c=r.cells[1]; c.dispatchEvent(new MouseEvent('mousedown',o));"
                                                        "c.dispatchEvent(new MouseEvent('contextmenu',o)); return true;})()")
                                             .arg(RowExpr(url)));
    EXPECT_TRUE(opened.toBool()) << "no row " << url;
    const QString click = QStringLiteral("(function(){var m=document.getElementById('topic_menu');"
                                         " if(m.style.display==='none') return false;"
                                         " m.querySelector('li#%1').click(); return true;})()")
                              .arg(QString::fromLatin1(item));
    EXPECT_TRUE(WaitFor([&] { return Js(Topics(), click).toBool(); }, kJourneyWaitMs)) << "no menu for " << url;
}

std::string ProgramRun::TopicRowType(const std::string& url) const
{
    return Js(Topics(), QStringLiteral("(function(){var r=%1; return r ? (r.getAttribute('type')||'') : '<none>';})()")
                            .arg(RowExpr(url)))
        .toString()
        .toStdString();
}

} // namespace palaver::test
