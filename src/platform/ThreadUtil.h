#pragma once
// Thread labels (shown by crash reports and debuggers), scheduling priority, and starting a thread
// without an exception when the system has none to give.

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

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

// Starts a thread running body into out; false when the system cannot make one (out stays empty,
// body is not run). purpose names the thread for the refusal seam below.
bool StartThread(std::thread& out, std::string_view purpose, std::function<void()> body);
// Tests: every later start whose purpose refuse accepts fails as if the system had no thread to
// give. Null (the default) lets every start through.
void SetThreadStartRefusal(std::function<bool(std::string_view purpose)> refuse);

} // namespace palaver
