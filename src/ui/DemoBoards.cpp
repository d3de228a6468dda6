/*
 * Chooses the first few boards of each given site through messages to the board-configuration
 * thread. The constructor posts the answer target and one import request per site; m_waiting holds
 * the sites that have not answered. OnThreadMessage takes each answer, builds the site's tree and
 * collects the check changes. When the last site has answered, Commit posts the changes and the
 * trees' markup, and later messages are ignored.
 */
#include "DemoBoards.h"

#include "BoardDirectory.h"
#include "MainWindowSink.h"
#include "MessageQueue.h"
#include "Messages.h"

#include <functional>

namespace palaver {

namespace {

// The boards (not groups) of a board tree, in tree order.
void CollectBoards(const std::vector<BoardNode>& nodes, std::vector<int>& ids)
{
    // Goes depth first: a group adds no id of its own, only those of the boards below it, at the
    // group's place in the order.
    for (const BoardNode& node : nodes) {
        if (node.bGroup)
            CollectBoards(node.children, ids);
        else
            ids.push_back(node.nBoardId);
    }
}

} // namespace

CDemoBoardChooser::CDemoBoardChooser(std::shared_ptr<MessageQueue> boardConfQueue, std::vector<int> sites,
                                     size_t boardsPerSite)
    : m_queue(std::move(boardConfQueue)), m_nPerSite(boardsPerSite)
{
    m_sink = std::make_shared<CMainWindowSink>(&m_receiver, [this](Message& msg) { return OnThreadMessage(msg); });
    if (!m_queue)
        return;
    // Posted ahead of the import requests, so the target for the answers is in the queue before
    // anything that produces one.
    m_queue->Post(Message::With(WM_BOARDCONF_SET_TARGET, std::make_unique<BoardConfTarget>(BoardConfTarget{m_sink})));
    // The insert succeeds once per site, so a site listed twice is asked once and awaited once.
    for (int site : sites)
        if (m_waiting.insert(site).second)
            m_queue->Post(Message(WM_BOARDCONF_IMPORT_MAP, site));
}

CDemoBoardChooser::~CDemoBoardChooser()
{
    m_sink->BeginShutdown();
}

intptr_t CDemoBoardChooser::OnThreadMessage(Message& msg)
{
    if (msg.id != WM_BOARD_LIST_READY || m_bCommitted)
        return 0;
    const int site = static_cast<int>(msg.wParam);
    auto ready = msg.Take<BoardListReady>();
    // Drops answers from sites not awaited, including a second answer from the same site. The site
    // is struck off before the payload is looked at, so an answer without a board list still
    // counts and does not hold up the commit.
    if (!m_waiting.erase(site))
        return 0;
    if (ready) {
        // The tree is kept in m_trees because Commit later reads its markup, with the checks made
        // below.
        CBoardConfTree& tree = m_trees[site] = CBoardConfTree::FromBoards(site, ready->boards);
        std::vector<int> boards;
        CollectBoards(tree.Roots(), boards);
        // With a limit of 3, a site with 5 boards gives its first 3 and a site with 2 gives both.
        for (size_t i = 0; i < boards.size() && i < m_nPerSite; ++i) {
            m_chosen[site].push_back(boards[i]);
            const BoardNode* board = tree.Find(boards[i]);
            // ToggleCheck would switch a checked board off, so a board already on is listed as
            // chosen but yields no change.
            if (board && board->check == CheckMark::On)
                continue; // chosen before
            BoardConfChanges changes = tree.ToggleCheck(boards[i]);
            m_changes.insert(m_changes.end(), changes.begin(), changes.end());
        }
    }
    if (m_waiting.empty())
        Commit();
    return 0;
}

// Posts the changes in the order they were collected and the commit message last, so the
// selections stand before it in the queue.
void CDemoBoardChooser::Commit()
{
    m_bCommitted = true;
    for (const BoardConfChange& change : m_changes)
        m_queue->Post(Message::With(change.nMessage, std::make_unique<BoardSelectChange>(change.change)));
    auto options = std::make_unique<SiteOptions>();
    for (const auto& [site, tree] : m_trees)
        options->markup[site] = tree.Markup();
    m_queue->Post(Message::With(WM_BOARDCONF_COMMIT, std::move(options)));
}

} // namespace palaver
