#pragma once
// Saves the user's site tree a moment after a confirmed change, so a kill, a logout or a crash loses
// at most that moment. Changes that come within the delay are saved together: the text is made once,
// on the user-interface thread (the tree lives there), when the delay has passed; the file is written
// on a thread of its own, so a slow or full disk never holds the window up. The file's own numbering
// keeps an older text from being written over a newer one (CForumTreeFile).

#include "ForumTreeFile.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace palaver {

class CWorkQueue;

class CForumTreeSaver : public QObject
{
public:
    // makeText: the current tree's text (user-interface thread); nothing when there is none to save.
    CForumTreeSaver(CForumTreeFile& file, std::function<std::optional<SavedForumTree>()> makeText,
                    std::chrono::milliseconds delay, QObject* parent = nullptr);
    // Writes what is still waiting, then ends the writing thread.
    ~CForumTreeSaver() override;

    // A change was made: a save follows after the delay (one for all changes until then).
    void Request();
    bool IsPending() const { return m_timer.isActive(); }
    // Forgets a waiting save (the caller writes the tree itself now).
    void Cancel() { m_timer.stop(); }
    // Writes a waiting save at once, on the calling thread; true when nothing was waiting or it was
    // written.
    bool Flush();
    // Saves handed to the writing thread so far.
    int SavesStarted() const { return m_nStarted; }

private:
    void OnTimer();

    CForumTreeFile& m_file;
    std::function<std::optional<SavedForumTree>()> m_makeText;
    QTimer m_timer;
    std::unique_ptr<CWorkQueue> m_writer;
    std::optional<SavedForumTree> m_last; // the latest text handed to the writer
    int m_nStarted = 0;
};

} // namespace palaver
