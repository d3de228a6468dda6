#pragma once
// The board configuration dialog: per forum site, which groups and boards of the site's board
// directory go into the board tree and which boards are pre-read.
//
// A frameless modal dialog holding the view resource/boards/boardconf_center.htm. Choosing a site
// asks the board-configuration thread to import its board map (WM_BOARDCONF_IMPORT_MAP); the thread
// answers with the ranking list (WM_BOARD_MAP_IMPORTED) and the site's boards (WM_BOARD_LIST_READY),
// which become the site's tree (CBoardConfTree), kept for the dialog's lifetime so a site chosen
// again shows the marks as the user left them.
//
// The dialog keeps the changes the user makes, in order. OK hands them to the thread
// (WM_BOARDCONF_SELECT_BOARD / WM_BOARDCONF_SELECT_GROUP, in the order made), then commits
// (WM_BOARDCONF_COMMIT with the markup of every site whose tree was shown), so the thread writes them
// in one transaction and passes the confirmed tree to the forum view. Cancel, Escape, Enter and
// closing the window hand nothing over: a later commit cannot write choices the user cancelled.

#include "BoardConfTree.h"

#include <QDialog>
#include <QJsonObject>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace palaver {

class CTitleBarDrag;
class CViewHost;
class CWebProfiles;
class Database;
class MessageQueue;
class CMainWindowSink;
struct Message;

// A site the dialog offers.
struct BoardConfSite
{
    int nBbsId = 0;
    std::string strName;
};
// The sites that have a board-map rule (board_conf), with their names (topic_conf), by id.
std::vector<BoardConfSite> LoadBoardConfSites(Database& confDb);

class CBoardConfDlg : public QDialog
{
    Q_OBJECT
public:
    // boardConfQueue: the board-configuration thread's queue (CBoardConfThread::Queue()).
    CBoardConfDlg(CWebProfiles& profiles, std::shared_ptr<MessageQueue> boardConfQueue,
                  std::vector<BoardConfSite> sites, QWidget* parent = nullptr);
    ~CBoardConfDlg() override;

    CViewHost* View() const { return m_view; }
    CTitleBarDrag* TitleBar() const { return m_titleBar; }
    // The site shown (0 for none).
    int CurrentSite() const { return m_nCurrentSite; }
    // The tree of a site once its boards have arrived; null before.
    const CBoardConfTree* SiteTree(int nBbsId) const;
    // The changes made so far, in order; handed over only by OK.
    const BoardConfChanges& PendingChanges() const { return m_changes; }
    // True while the site shown waits for its boards (the busy mask is up).
    bool Busy() const { return m_bBusy; }

    // What the page's events do (also callable directly).
    void ChooseSite(int nBbsId);
    void ToggleCheck(int nBoardId);
    void TogglePreload(int nBoardId);
    // A click on the ranking row of a board name: toggles the first board of that name.
    void ToggleRankingRow(const std::string& strName);
    void OnOk();
    void done(int result) override;

private:
    struct Ranking
    {
        bool bArrived = false;
        bool bFailed = false;
        TopBoardList entries;
    };

    intptr_t HandleThreadMessage(Message& msg);
    void OnViewEvent(const QString& name, const QJsonObject& state);
    void Post(Message msg);
    void Record(BoardConfChanges changes);
    void ShowSites();
    void ShowTree();
    void ShowRanking();
    void ShowBusy();

    std::shared_ptr<MessageQueue> m_boardConfQueue;
    // The thread's answers, run on this dialog's thread; shut down when the dialog goes, while the
    // board-configuration thread may still hold it.
    std::shared_ptr<CMainWindowSink> m_sink;
    std::vector<BoardConfSite> m_sites;
    CViewHost* m_view = nullptr;           // child widget
    CTitleBarDrag* m_titleBar = nullptr;   // child object
    int m_nCurrentSite = 0;
    std::map<int, CBoardConfTree> m_trees;
    std::map<int, Ranking> m_rankings;
    std::map<int, std::vector<std::string>> m_problems; // board-map expressions a site cannot use
    std::set<int> m_requested; // sites whose import was asked for
    BoardConfChanges m_changes;
    bool m_bBusy = false;
    bool m_bProgressShown = true;
    bool m_bEnded = false; // events the page sent after the dialog ended are dropped
};

} // namespace palaver
