#pragma once
// Crash capture and hand-over to the crash-report sender.
//
// InstallCrashCapture, called once at start-up, prepares everything a report needs (paths, user
// name, buffers) and installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP and
// a terminate handler for uncaught exceptions. Every thread body runs inside RunThreadBody (or
// holds a ThreadCrashGuard), which labels the thread and gives it an alternate signal stack, so a
// stack overflow is reported too.
//
// Once per process the first fault writes "ERRORLOG <time>.log" and a dump "CRASH <time>.dmp"
// (signal, registers, the faulting thread's stack bytes, the memory maps), records their names in
// CrashConfig.ini [Crash Info] (CashExe Path, Log File, Dump File; every other key and section
// kept), starts the sender program beside ours without a shell, and lets the signal take its
// default course. The files go to the folders named by "Log Path" / "Dump Path" of that section,
// or to the log/ folder of the user's home folder when those are empty; they are created user-only
// and never through a link. Everything done at fault time is async-signal-safe.

#include <cstdint>
#include <filesystem>
#include <signal.h>
#include <ucontext.h>
#include <utility>

namespace palaver {

// Labels of the thread bodies, as crash logs name them.
inline constexpr const char* kCrashLabelMain = "Palaver Desk";
inline constexpr const char* kCrashLabelThread = "palaver desk thread";
inline constexpr const char* kCrashLabelBoardConf = "palaverdesk board configuration thread";

// Exception codes the report names a fault by.
inline constexpr uint32_t kCodeAccessViolation = 0xC0000005;
inline constexpr uint32_t kCodeInPageError = 0xC0000006;
inline constexpr uint32_t kCodeMisalignment = 0x80000002;
inline constexpr uint32_t kCodeBreakpoint = 0x80000003;
inline constexpr uint32_t kCodeIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kCodePrivilegedInstruction = 0xC0000096;
inline constexpr uint32_t kCodeIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kCodeIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kCodeStackOverflow = 0xC00000FD;
inline constexpr uint32_t kCodeCppException = 0xE06D7363;
inline constexpr uint32_t kCodeAbort = 0x40000015; // not in the text table: "an Unknown exception type"

struct CrashCaptureOptions
{
    std::filesystem::path programPath; // empty: the running program (ProgramPaths::ExecutablePath)
    std::filesystem::path homeDir;     // empty: ProgramPaths::HomeDir (CrashConfig.ini, log/)
    std::filesystem::path senderPath;  // empty: "faultcourier" in the program's folder
};

// Prepares the report and installs the handlers; false when a handler could not be installed.
// Calling it again replaces the prepared paths.
bool InstallCrashCapture(const CrashCaptureOptions& options = {});

// Labels the calling thread (SetThreadLabel) and gives it an alternate signal stack until the
// guard is destroyed.
class ThreadCrashGuard
{
public:
    explicit ThreadCrashGuard(const char* label);
    ThreadCrashGuard(const ThreadCrashGuard&) = delete;
    ThreadCrashGuard& operator=(const ThreadCrashGuard&) = delete;
    ~ThreadCrashGuard();

private:
    void* m_stack = nullptr;
    size_t m_size = 0;
};

// Runs a thread body under a ThreadCrashGuard. An exception that leaves fn is not caught here: it
// reaches the terminate handler, which reports it with this label.
template <class Fn>
void RunThreadBody(const char* label, Fn&& fn)
{
    ThreadCrashGuard guard(label);
    std::forward<Fn>(fn)();
}

// What the report knows of a fault.
struct CrashContext
{
    int signal = 0;                       // 0 for an uncaught exception
    const siginfo_t* info = nullptr;      // may be null
    const ucontext_t* context = nullptr;  // registers of the faulting thread; may be null
    uint32_t code = 0;                    // exception code (see ExceptionCodeOf)
};

// Writes the report for the first fault of the process and starts the sender; later calls return
// at once. Always 0. Async-signal-safe once InstallCrashCapture has run.
int WriteCrashReport(const CrashContext& crash, const char* label, bool bFullMemoryDump) noexcept;

// The exception code of a signal: its si_code refines it (divide by zero, misalignment, ...).
uint32_t ExceptionCodeOf(int signal, int siCode, bool stackOverflow) noexcept;
// The text of an exception code; "an Unknown exception type" for codes not in the table.
const char* ExceptionText(uint32_t code) noexcept;

} // namespace palaver
