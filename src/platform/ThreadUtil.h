#pragma once
// Thread labels (shown by crash reports and debuggers) and scheduling priority.

#include <cstddef>

namespace palaver {

constexpr size_t kThreadLabelSize = 64;

// Labels the calling thread: kept for crash reports (readable from a signal handler) and given to
// the system as the thread name (cut to 15 bytes).
void SetThreadLabel(const char* label);
// The calling thread's label, "" when none was set. Async-signal-safe.
const char* CurrentThreadLabel() noexcept;

enum class ThreadPriority { Lowest, BelowNormal, Normal };
// Lowers the calling thread's priority (its nice value); raising is not attempted.
bool SetCurrentThreadPriority(ThreadPriority priority);

} // namespace palaver
