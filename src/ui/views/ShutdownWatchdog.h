#pragma once
// The end of the process after the site tree view is gone: once armed, a watchdog ends the process
// with exit code 0 when the shutdown still has not finished after the delay, whatever the
// user-interface thread is doing then (a worker that hangs cannot keep the program alive). It ends
// the process without running static destructors, so none of them races a thread that is still
// working. A shutdown that finishes first ends the process the normal way: the watchdog's thread
// only waits, and its state is never destroyed, so nothing of it runs during the exit.

#include <chrono>

namespace palaver {

inline constexpr std::chrono::milliseconds kShutdownGrace{5000};

// Starts the countdown; while one runs, a second call changes nothing.
void ArmShutdownWatchdog(std::chrono::milliseconds delay = kShutdownGrace);
// The shutdown has finished in time: the running countdown stands down.
void DisarmShutdownWatchdog();
bool IsShutdownWatchdogArmed();

} // namespace palaver
