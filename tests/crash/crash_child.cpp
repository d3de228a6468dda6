// A small program that installs crash capture and then faults in the way its argument names.
// The crash tests copy it into a temporary program folder and run it there.

#include "CrashReport.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace palaver;

namespace {

std::atomic<int> g_ready{0};

__attribute__((noinline)) void WriteNull()
{
    // The address comes through a volatile so the compiler cannot see the null write.
    static volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 42;
}

int Recurse(int depth);
int (*volatile g_recurse)(int) = Recurse;

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return g_recurse(depth + 1) + frame[0];
}

void FaultTogether()
{
    // Both threads fault as close together as possible.
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) {
    }
    WriteNull();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (!InstallCrashCapture())
        return 3;
    const std::string scenario = argv[1];
    if (scenario == "null") {
        RunThreadBody(kCrashLabelMain, [] { WriteNull(); });
    } else if (scenario == "two") {
        std::thread a([] { RunThreadBody(kCrashLabelThread, FaultTogether); });
        std::thread b([] { RunThreadBody(kCrashLabelThread, FaultTogether); });
        a.join();
        b.join();
    } else if (scenario == "overflow") {
        std::thread t([] { RunThreadBody(kCrashLabelThread, [] { std::printf("%d\n", Recurse(0)); }); });
        t.join();
    } else if (scenario == "throw") {
        std::thread t([] { RunThreadBody(kCrashLabelBoardConf, [] { throw std::runtime_error("boom"); }); });
        t.join();
    } else if (scenario == "divide") {
        RunThreadBody(kCrashLabelMain, [] {
            volatile int zero = 0;
            volatile int value = 7;
            std::printf("%d\n", value / zero);
        });
    } else if (scenario == "trap") {
        RunThreadBody(kCrashLabelMain, [] {
#if defined(__x86_64__)
            __asm__ volatile("int3");
#else
            __builtin_debugtrap();
#endif
        });
    } else if (scenario == "none") {
        return 0;
    }
    return 1;
}
