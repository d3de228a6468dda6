#include "ProgramProbes.h"

#include "BoardEditDlg.h"
#include "BrowserView.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "DialogRunner.h"
#include "FrameCommandIds.h"
#include "Environment.h"
#include "FrameViews.h"
#include "JsonText.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "OptionsSheet.h"
#include "Messages.h"
#include "PalaverScheme.h"
#include "PreRead.h"
#include "Settings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

namespace {

constexpr int kStallIntervalMs = 10;
constexpr int kPollMs = 10;
constexpr qint64 kRoundLimitMs = 600000;
constexpr qint64 kTopicTabWaitMs = 10000;
constexpr int kTopicTabTries = 6;

std::string OneLine(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
    return text;
}

void Report(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The longest time the user-interface thread kept a 10 ms timer waiting past its interval, overall
// and since the window was last reset.
class CStallProbe : public QObject
{
public:
    explicit CStallProbe(QObject* parent) : QObject(parent), m_timer(this)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kStallIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_clock.start();
        m_timer.start();
    }
    void ResetWindow() { m_windowMax = 0; }
    qint64 WindowMax() const { return m_windowMax; }

private:
    void Tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 late = now - m_last - kStallIntervalMs;
        m_last = now;
        if (late > m_windowMax)
            m_windowMax = late;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_windowMax = 0;
};

struct TreeFacts
{
    int sites = 0;
    int boards = 0;
    int loadedBoards = 0;
    int loadingBoards = 0;
    int firstBoard = 0;
    intptr_t firstBoardNode = 0;
    std::string unloaded; // ids of the boards not loaded, comma separated
    std::string firstCaption;
    unsigned digest = 2166136261u; // FNV-1a over the sites' and boards' names and ids, in tree order

    void Mix(const std::string& text)
    {
        for (unsigned char c : text + '\n') {
            digest ^= c;
            digest *= 16777619u;
        }
    }
};

void CollectBoards(const ForumNode& node, const std::string& siteName, TreeFacts& facts)
{
    for (const auto& child : node.children) {
        const std::string id = child->AttrOr("boardid");
        if (child->IsLeaf() && !id.empty()) {
            ++facts.boards;
            facts.Mix(id + " " + child->strText);
            if (child->Type() == kNodeTypeLoading)
                ++facts.loadingBoards;
            else if (child->AttrOr("isloaded") == "yes")
                ++facts.loadedBoards;
            else
                facts.unloaded += (facts.unloaded.empty() ? "" : ",") + id;
            if (facts.firstBoard == 0) {
                facts.firstBoard = std::atoi(id.c_str());
                facts.firstBoardNode = child->hNode;
                facts.firstCaption = siteName + "_" + child->strText;
            }
        }
        CollectBoards(*child, siteName, facts);
    }
}

TreeFacts ReadTree(const CHtmlForumView& view)
{
    TreeFacts facts;
    for (const auto& site : view.Tree().Origin().children) {
        ++facts.sites;
        facts.Mix(site->AttrOr("id") + " " + site->strText);
        CollectBoards(*site, site->strText, facts);
    }
    return facts;
}

class CProgramProbes : public QObject
{
public:
    explicit CProgramProbes(CMainFrame& frame) : QObject(&frame), m_frame(frame) {}

    void Arm()
    {
        if (!EnvText("PALAVERDESK_PROBE_STALL").empty())
            m_stall = new CStallProbe(this);
        m_bTree = !EnvText("PALAVERDESK_PROBE_TREE").empty();
        const std::string topic = EnvText("PALAVERDESK_PROBE_TOPIC");
        m_bTopic = !topic.empty();
        if (topic != "1")
            m_topicRowText = topic;
        m_loginUrl = EnvText("PALAVERDESK_PROBE_LOGIN");
        m_rename = EnvText("PALAVERDESK_PROBE_RENAME");
        m_bClose = !EnvText("PALAVERDESK_PROBE_CLOSE").empty();
        m_bOptions = !EnvText("PALAVERDESK_PROBE_OPTIONS").empty();
        const std::string account = EnvText("PALAVERDESK_PROBE_LOGIN_ACCOUNT");
        const size_t colon = account.find(':');
        m_loginName = account.substr(0, colon);
        m_loginPassword = colon == std::string::npos ? std::string() : account.substr(colon + 1);
        m_nRounds = std::atoi(EnvText("PALAVERDESK_PROBE_PREREAD").c_str());
        m_nRoundPauseMs = std::max(0, std::atoi(EnvText("PALAVERDESK_PROBE_ROUND_PAUSE_MS").c_str()));
        const bool views = !EnvText("PALAVERDESK_PROBE_VIEWS").empty();
        if (!EnvText("PALAVERDESK_PROBE_BOXES").empty())
            PrintAndAnswerMessageBoxes();
        if (!views && !m_bTree && !m_bTopic && m_loginUrl.empty() && m_nRounds <= 0 && m_rename.empty() && !m_bOptions)
            return;
        if (CBrowserView* start = m_frame.ActiveBrowser())
            connect(start->Page(), &QWebEnginePage::loadFinished, this, [this] { m_bStartPageLoaded = true; });
        else
            m_bStartPageLoaded = true;
        Until([this] { return ViewsLoaded(); }, [this, views] { OnViewsLoaded(views); }, "views");
    }

private:
    CHtmlForumView* Forum() const { return m_frame.Views() ? m_frame.Views()->ForumView() : nullptr; }

    // Runs done once ready() holds, checking every kPollMs; a probe that never gets there says so.
    // With onTimeout, a wait that runs out calls it instead of failing.
    void Until(std::function<bool()> ready, std::function<void()> done, const char* what,
               qint64 limitMs = kRoundLimitMs, std::function<void()> onTimeout = {})
    {
        auto* timer = new QTimer(this);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        connect(timer, &QTimer::timeout, this,
                [timer, clock, ready = std::move(ready), done = std::move(done), what, limitMs,
                 onTimeout = std::move(onTimeout)] {
            if (ready()) {
                timer->deleteLater();
                timer->stop();
                done();
            } else if (clock->elapsed() > limitMs) {
                timer->deleteLater();
                timer->stop();
                if (onTimeout)
                    onTimeout();
                else
                    Report(std::string("PROBE_FAILED ") + what);
            }
        });
        timer->start(kPollMs);
    }

    bool ViewsLoaded() const
    {
        CFrameViews* views = m_frame.Views();
        if (!views || !m_frame.isVisible() || !m_bStartPageLoaded)
            return false;
        const CHtmlForumView* forum = views->ForumView();
        return forum && forum->IsCreated() && forum->IsReady() && forum->LastRenderedPatch() >= forum->LastPatchNumber() &&
               views->TopicView() && views->TopicView()->IsReady() && views->ReplyPane() && views->ReplyPane()->IsReady() &&
               views->ToolBar() && views->ToolBar()->IsReady();
    }

    qint64 StallWindow() const { return m_stall ? m_stall->WindowMax() : -1; }

    void OnViewsLoaded(bool views)
    {
        if (views) {
            CFrameViews* v = m_frame.Views();
            Report("VIEWS_LOADED STALL " + std::to_string(StallWindow()) + " PIDS " +
                   std::to_string(v->ForumView()->Page()->renderProcessPid()) + " " +
                   std::to_string(v->TopicView()->Page()->renderProcessPid()) + " " +
                   std::to_string(v->ReplyPane()->Page()->renderProcessPid()) + " " +
                   std::to_string(v->ToolBar()->Page()->renderProcessPid()));
        }
        if (m_bTree)
            WatchTree();
        if (m_bClose) {
            CloseWindow();
            return;
        }
        if (m_bOptions)
            OptionsOk();
        if (!m_rename.empty()) {
            Until([this] { return Forum() && ReadTree(*Forum()).firstBoard != 0; },
                  [this] {
                      RenameFirstBoard();
                      AfterRename();
                  },
                  "board to rename");
            return;
        }
        AfterRename();
    }

    void AfterRename()
    {
        // One after the other: the login, the topic tab, the pre-reading rounds.
        if (!m_loginUrl.empty())
            LogIn();
        else
            AfterLogin();
    }

    void AfterLogin()
    {
        if (m_bTopic)
            Until([this] { return Forum() && ReadTree(*Forum()).firstBoard != 0; }, [this] { OpenTopic(); }, "board");
        else
            AfterTopic();
    }

    void AfterTopic()
    {
        if (m_nRounds > 0)
            StartRounds();
    }

    // ---- The site tree ---------------------------------------------------------------------------

    void ReportTree()
    {
        const TreeFacts facts = ReadTree(*Forum());
        char digest[16];
        std::snprintf(digest, sizeof digest, "%08x", facts.digest);
        const std::string line = "TREE sites=" + std::to_string(facts.sites) + " boards=" + std::to_string(facts.boards) +
                                 " digest=" + digest;
        if (line != m_lastTree)
            Report(line);
        m_lastTree = line;
    }

    void WatchTree()
    {
        ReportTree();
        connect(Forum(), &CHtmlForumView::treeRendered, this, [this] { ReportTree(); });
    }

    // ---- Closing the window ---------------------------------------------------------------------

    // What the window's close button does; the quit confirmation, when it is on, is the real box.
    void CloseWindow()
    {
        QTimer::singleShot(0, &m_frame, [this] { m_frame.close(); });
        Until([] { return QApplication::activeModalWidget() != nullptr; },
              [] {
                  QWidget* modal = QApplication::activeModalWidget();
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  Report("MODAL " + modal->windowTitle().toStdString() +
                         (box ? " " + OneLine(box->text().toStdString()) : std::string()));
              },
              "modal window");
    }

    // ---- The options sheet ----------------------------------------------------------------------------

    // The options sheet opened from its menu command and closed with its OK button, nothing changed.
    void OptionsOk()
    {
        bool accepted = false;
        SetDialogRunner([&accepted](QDialog& dialog) {
            auto* sheet = qobject_cast<COptionsSheet*>(&dialog);
            if (!sheet)
                return static_cast<int>(QDialog::Rejected);
            sheet->show();
            auto* buttons = sheet->findChild<QDialogButtonBox*>();
            if (buttons && buttons->button(QDialogButtonBox::Ok))
                buttons->button(QDialogButtonBox::Ok)->click();
            accepted = sheet->result() == QDialog::Accepted;
            return sheet->result();
        });
        m_frame.OnCommand(frame::ID_OPTIONS);
        SetDialogRunner({});
        Report(accepted ? std::string("OPTIONS_OK") : std::string("PROBE_FAILED options"));
    }

    // ---- Renaming a board ---------------------------------------------------------------------------

    // The first board renamed as the node edit dialog does when its name is changed and OK pressed.
    void RenameFirstBoard()
    {
        const TreeFacts facts = ReadTree(*Forum());
        Forum()->nActiveList = 1;
        Forum()->SelectNode(facts.firstBoardNode);
        const QString name = QString::fromStdString(m_rename);
        bool edited = false;
        SetDialogRunner([name, &edited](QDialog& dialog) {
            auto* edit = qobject_cast<CBoardEditDlg*>(&dialog);
            if (!edit)
                return static_cast<int>(QDialog::Rejected);
            edit->NameEdit()->setText(name);
            edit->OnOK();
            edited = edit->bAccepted;
            return edit->result();
        });
        m_frame.OnCommand(frame::ID_EDIT_NODE);
        SetDialogRunner({});
        Report(edited ? "RENAMED " + m_rename : std::string("PROBE_FAILED rename"));
    }

    // ---- One topic tab ---------------------------------------------------------------------------

    void OpenTopic()
    {
        const TreeFacts facts = ReadTree(*Forum());
        // What a double click on the board node sends.
        m_frame.Sink()->Post(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>(facts.firstCaption), 0,
                                           facts.firstBoard));
        // The tabs there before the click: the topic's tab is none of them, although it may take the
        // place of the only one (the start page gives its tab to the first page opened), so that the
        // number of tabs stays the same.
        m_tabsBefore.clear();
        for (int i = 0; i < m_frame.BrowserTabs()->GetPageCount(); ++i)
            m_tabsBefore.emplace_back(m_frame.BrowserAt(i));
        ClickFirstTopicRow();
    }

    // Clicks the first row of the topic list in its page once the board's rows are there.
    void ClickFirstTopicRow()
    {
        CHTMLTopicView* topics = m_frame.Views()->TopicView();
        std::string wanted;
        AppendJsonString(wanted, m_topicRowText);
        topics->Page()->runJavaScript(
            QStringLiteral("(function(){var w=%1; var r=Array.from(document.querySelectorAll('#topic_list tr.body'))"
                           ".find(function(t){return !w || (t.cells[1].getAttribute('remote')||'').indexOf(w)>=0;});"
                           " if(!r) return false;"
                           "var o={bubbles:true,cancelable:true,button:0,clientX:60,clientY:60}; var c=r.cells[1];"
                           "c.dispatchEvent(new MouseEvent('mousedown',o)); c.dispatchEvent(new MouseEvent('mouseup',o));"
                           "c.dispatchEvent(new MouseEvent('click',o)); return true;})()")
                .arg(QString::fromStdString(wanted)),
            [this](const QVariant& clicked) {
                if (!clicked.toBool()) {
                    if (++m_nRowTries > kRoundLimitMs / kPollMs)
                        Report("PROBE_FAILED topic row");
                    else
                        QTimer::singleShot(kPollMs, this, [this] { ClickFirstTopicRow(); });
                    return;
                }
                WaitForTopicTab();
            });
    }

    // The tab the click opened: one that was not there before the click and holds a topic's record.
    int TopicTabIndex() const
    {
        for (int i = 0; i < m_frame.BrowserTabs()->GetPageCount(); ++i) {
            CBrowserView* tab = m_frame.BrowserAt(i);
            const bool known = std::any_of(m_tabsBefore.begin(), m_tabsBefore.end(),
                                           [tab](const QPointer<CBrowserView>& before) { return before == tab; });
            if (tab && !known && m_frame.PageRecords()->FindPageRecordByTab(i))
                return i;
        }
        return -1;
    }

    // The topic's tab counts as open once it holds its offline page and that page has loaded with
    // its pictures (asked of the page itself, so a load that ended before the tab was noticed counts
    // too). A click the list lost while it was drawn again is made again; all in all the wait is
    // bounded, and a failure says what the probe last saw.
    void WaitForTopicTab()
    {
        Until(
            [this] {
                const int index = TopicTabIndex();
                CBrowserView* tab = m_frame.BrowserAt(index);
                if (!tab) {
                    m_topicSeen = "no new topic tab among " + std::to_string(m_frame.BrowserTabs()->GetPageCount());
                    return false;
                }
                m_topicTab = tab->Page();
                m_topicIndex = index;
                if (!tab->HoldsPage(IsCacheUrl)) {
                    m_topicSeen = "tab " + std::to_string(index) + " not yet on its offline page (" +
                                  tab->Url().toString().toStdString() + ")";
                    return false;
                }
                // One question at a time; a page that took the place of the one asked is asked anew.
                if (m_askedTab != m_topicTab) {
                    m_askedTab = m_topicTab;
                    QPointer<QWebEnginePage> asked = m_topicTab;
                    m_topicTab->runJavaScript(
                        QStringLiteral("[document.readyState, Array.from(document.images).filter(i => "
                                       "i.complete && i.naturalWidth > 0).length + '/' + document.images.length, "
                                       "document.title, location.href]"),
                        [this, asked](const QVariant& answer) {
                            m_askedTab = nullptr;
                            if (!asked)
                                return;
                            const QVariantList parts = answer.toList();
                            if (parts.size() != 4)
                                return;
                            const QString state = parts[0].toString();
                            m_topicPictures = parts[1].toString().toStdString();
                            m_topicSeen = "tab " + std::to_string(m_topicIndex) + " " +
                                          asked->url().toString().toStdString() + " document " + state.toStdString() +
                                          " pictures " + m_topicPictures;
                            // Complete means every picture has come or failed; the page that holds
                            // the file's place while the topic is fetched does not count.
                            m_bTopicLoaded = asked == m_topicTab && state == QLatin1String("complete") &&
                                             parts[2].toString() != QLatin1String("Loading...") &&
                                             QUrl(parts[3].toString()) == asked->url();
                        });
                }
                return m_bTopicLoaded;
            },
            [this] {
                CCustomTabView* tabs = m_frame.BrowserTabs();
                Report("TOPIC_OPEN TABS " + std::to_string(tabs->GetPageCount()) + " PID " +
                       std::to_string(m_topicTab ? m_topicTab->renderProcessPid() : 0) + " PICTURES " +
                       m_topicPictures + " URL " +
                       (m_topicTab ? m_topicTab->url().toString(QUrl::FullyEncoded).toStdString() : std::string("-")) +
                       " TITLE " +
                       tabs->GetPageTitle(m_topicIndex).toStdString());
                AfterTopic();
            },
            "topic tab", kTopicTabWaitMs,
            [this] {
                if (++m_nTopicTries >= kTopicTabTries)
                    Report("PROBE_FAILED topic tab: " + m_topicSeen);
                else if (TopicTabIndex() >= 0)
                    WaitForTopicTab(); // the tab is there and still loading
                else
                    ClickFirstTopicRow();
            });
    }

    // ---- Login -------------------------------------------------------------------------------------

    void LogIn()
    {
        if (!m_frame.OpenUrlInTab(QString::fromStdString(m_loginUrl), true, true)) {
            Report("PROBE_FAILED login tab");
            return;
        }
        // The page takes a new last tab, or the start page's while that is the only one.
        const int index = m_frame.BrowserTabs()->GetPageCount() - 1;
        CBrowserView* tab = m_frame.BrowserAt(index);
        if (!tab) {
            Report("PROBE_FAILED login tab");
            return;
        }
        m_frame.ActivateTab(index); // the window learns logins from the tab in front
        QWebEnginePage* page = tab->Page();
        // The form is sent once its page has loaded; the window sees the login when the answer leads
        // to the site's page for logged-in users.
        connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool) {
            if (page->url().toString().toStdString() != m_loginUrl || m_bLoginSent)
                return;
            m_bLoginSent = true;
            std::string name, password;
            AppendJsonString(name, m_loginName);
            AppendJsonString(password, m_loginPassword);
            page->runJavaScript(QString::fromStdString(
                "(function(){var f=document.forms[0]; if(!f) return false;"
                "if (f.elements.username) f.elements.username.value=" + name + ";"
                "if (f.elements.password) f.elements.password.value=" + password + ";"
                "f.submit(); return true;})()"));
        });
        Until(
            [this] {
                std::string domain;
                CCookieSetting* logins = CCookieSetting::GetInstance();
                return logins && logins->IsLoggedIn(m_loginUrl, domain);
            },
            [this] {
                Report("LOGGED_IN");
                AfterLogin();
            },
            "login");
    }

    // ---- Pre-reading rounds ------------------------------------------------------------------------

    static bool PreReadJobsLeft()
    {
        CScopedLock lock(g_csPreReadJobs);
        return !g_lstPreReadJobs.empty();
    }

    void StartRounds()
    {
        // The boards the first start chooses arrive a little after the window.
        Until([this] { return ReadTree(*Forum()).boards > 0; }, [this] { StartRound(); }, "boards");
    }

    // A scheduler already running would take no new start: each round begins once it has ended.
    void StartRound()
    {
        Until([this] { return !Forum()->IsPreReadSchedulerRunning(); }, [this] { BeginRound(); }, "scheduler idle");
    }

    void BeginRound()
    {
        ++m_nRound;
        Report("PREREAD_START " + std::to_string(m_nRound));
        if (m_stall)
            m_stall->ResetWindow();
        m_roundClock.start();
        m_bSchedulerSeen = false;
        // As the options sheet does: switching "pre-read every board" on starts the pre-reading.
        Settings().SetAllPreload(false);
        Settings().SetAllPreload(true);
        Until(
            [this] {
                CHtmlForumView* forum = Forum();
                m_bSchedulerSeen |= forum->IsPreReadSchedulerRunning();
                return m_bSchedulerSeen && !forum->IsPreReadSchedulerRunning() && !PreReadJobsLeft() &&
                       ReadTree(*forum).loadingBoards == 0;
            },
            [this] { EndRound(); }, "pre-read");
    }

    void EndRound()
    {
        const TreeFacts facts = ReadTree(*Forum());
        Report("PREREAD_DONE " + std::to_string(m_nRound) + " MS " + std::to_string(m_roundClock.elapsed()) +
               " STALL " + std::to_string(StallWindow()) + " LOADED " + std::to_string(facts.loadedBoards) + "/" +
               std::to_string(facts.boards) + (facts.unloaded.empty() ? "" : " UNLOADED " + facts.unloaded));
        if (m_nRound < m_nRounds)
            QTimer::singleShot(m_nRoundPauseMs, this, [this] { StartRound(); });
    }

    CMainFrame& m_frame;
    CStallProbe* m_stall = nullptr; // child
    bool m_bTree = false;
    bool m_bTopic = false;
    std::string m_topicRowText; // the row clicked is the first whose topic address holds it (any when empty)
    bool m_bStartPageLoaded = false;
    std::string m_lastTree;
    std::vector<QPointer<CBrowserView>> m_tabsBefore;
    int m_nRowTries = 0;
    QPointer<QWebEnginePage> m_topicTab;
    QPointer<QWebEnginePage> m_askedTab; // the page a question is on its way to
    int m_topicIndex = -1;
    std::string m_topicSeen = "no click";
    std::string m_topicPictures; // "<loaded>/<in the page>"
    bool m_bTopicLoaded = false;
    int m_nTopicTries = 0;
    std::string m_loginUrl;
    std::string m_rename;
    bool m_bClose = false;
    bool m_bOptions = false;
    std::string m_loginName;
    std::string m_loginPassword;
    bool m_bLoginSent = false;
    int m_nRounds = 0;
    int m_nRound = 0;
    int m_nRoundPauseMs = 0;
    bool m_bSchedulerSeen = false;
    QElapsedTimer m_roundClock;
};

} // namespace

void ArmProgramProbes(CMainFrame& frame)
{
    (new CProgramProbes(frame))->Arm(); // a child of the frame
}

void PrintAndAnswerMessageBoxes()
{
    SetMessageBoxHandler([](const MessageBoxRequest& request) {
        // One line per box: its line ends are written as "\n".
        Report("BOX " + OneLine(request.text.toStdString()));
        return QMessageBox::Ok;
    });
}

void ReportProbeEvent(const std::string& line)
{
    if (!EnvText("PALAVERDESK_PROBE_BOXES").empty() || !EnvText("PALAVERDESK_PROBE_VIEWS").empty())
        Report(line);
}

void ReportWindowGone()
{
    ReportProbeEvent("WINDOW_GONE");
    if (const int pauseMs = std::atoi(EnvText("PALAVERDESK_PROBE_EXIT_PAUSE_MS").c_str()); pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

} // namespace palaver
