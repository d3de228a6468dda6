/*
 * Turns a burst of change requests into one delayed write. Request arms a single-shot timer; when
 * it fires, the text is made on this object's thread and queued to a one-thread writer. Flush
 * bypasses that queue. The latest text is also kept here, so shutdown can write it if its queued
 * item is dropped.
 */
#include "ForumTreeSaver.h"

#include "WorkQueue.h"

namespace palaver {

namespace {

class TreeWriteItem : public WorkItemBase
{
public:
    TreeWriteItem(CForumTreeFile& file, SavedForumTree saved) : m_file(file), m_saved(std::move(saved)) {}
    void Execute(int) override { m_file.Write(m_saved); }
    void Discard() override {}

private:
    CForumTreeFile& m_file;
    SavedForumTree m_saved;
};

} // namespace

CForumTreeSaver::CForumTreeSaver(CForumTreeFile& file, std::function<std::optional<SavedForumTree>()> makeText,
                                 std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), m_file(file), m_makeText(std::move(makeText)), m_writer(std::make_unique<CWorkQueue>())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_writer->Start(1, CWorkQueue::kPriorityNormal, {}, "TreeSave");
}

CForumTreeSaver::~CForumTreeSaver()
{
    Flush();
    m_writer->Stop(); // the running write ends; one still queued is dropped and written here
    if (m_last)
        m_file.Write(*m_last); // nothing when it is on disk already
}

void CForumTreeSaver::Request()
{
    // A running timer is not restarted, so steady changes cannot keep putting the save off.
    if (!m_timer.isActive())
        m_timer.start();
}

void CForumTreeSaver::OnTimer()
{
    auto saved = m_makeText();
    if (!saved)
        return;
    ++m_nStarted;
    m_last = *saved;
    m_writer->AddItem(std::make_unique<TreeWriteItem>(m_file, std::move(*saved)));
}

bool CForumTreeSaver::Flush()
{
    if (!m_timer.isActive())
        return true;
    m_timer.stop();
    auto saved = m_makeText();
    if (!saved)
        return true;
    // An older text may still be queued; once this one is written, the older generation number
    // makes Write skip it.
    m_last = *saved;
    return m_file.Write(*saved);
}

} // namespace palaver
