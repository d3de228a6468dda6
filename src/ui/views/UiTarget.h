#pragma once
// Lets a background thread hand work back to the user-interface thread for as long as a window
// lives.
//
// A CUiTarget is made on the window's thread and copied into the background job. Post queues a
// function to run on the window's thread; once the window is destroyed, Post refuses (false) and
// functions already queued are dropped unrun, so a late answer never reaches a dead window. The
// function object is destroyed either way, which lets it own what it carries (a file to remove,
// for instance).

#include <functional>
#include <memory>

class QObject;

namespace palaver {

class CUiTarget
{
public:
    // target: the window; must be called on its thread.
    explicit CUiTarget(QObject* target);

    // Any thread. False when the window is gone (fn is destroyed unrun).
    bool Post(std::function<void()> fn) const;
    // Any thread: whether the window still lives.
    bool Alive() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace palaver
