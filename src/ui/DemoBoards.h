#pragma once
// The demo's first start: its sites come without boards, so a few boards of each are chosen the way
// the forum configuration dialog chooses them (the site's board map read by the
// board-configuration thread, checks, commit), and the site tree receives them from the
// forum-management thread as after the dialog's OK. Nothing waits: the thread's answers arrive on
// the user-interface thread.

#include "BoardConfTree.h"

#include <QObject>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace palaver {

class CMainWindowSink;
class MessageQueue;
struct Message;

class CDemoBoardChooser
{
public:
    // Asks the thread for the boards of each site; the first boardsPerSite boards of each (in the
    // order of its board tree) are checked and committed once every site has answered.
    CDemoBoardChooser(std::shared_ptr<MessageQueue> boardConfQueue, std::vector<int> sites, size_t boardsPerSite);
    ~CDemoBoardChooser();
    CDemoBoardChooser(const CDemoBoardChooser&) = delete;
    CDemoBoardChooser& operator=(const CDemoBoardChooser&) = delete;

    // True once the choice was handed to the thread.
    bool Committed() const { return m_bCommitted; }
    // The first boards of each site, now checked (some may have been before).
    const std::map<int, std::vector<int>>& Chosen() const { return m_chosen; }

private:
    intptr_t OnThreadMessage(Message& msg);
    void Commit();

    std::shared_ptr<MessageQueue> m_queue;
    size_t m_nPerSite;
    QObject m_receiver;
    std::shared_ptr<CMainWindowSink> m_sink;
    std::set<int> m_waiting;
    std::map<int, CBoardConfTree> m_trees;
    std::map<int, std::vector<int>> m_chosen;
    BoardConfChanges m_changes;
    bool m_bCommitted = false;
};

} // namespace palaver
