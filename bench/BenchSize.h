#pragma once
// The size a benchmark runs at: its full size when run by hand, its smallest when the tests run it
// once to see that it still runs (PALAVER_BENCH_SMOKE set; its figures are then not worth judging).

#include <cstdlib>

namespace palaver::bench {

inline bool SmokeRun()
{
    const char* value = std::getenv("PALAVER_BENCH_SMOKE");
    return value && *value;
}

template <class T>
T BenchSize(T full, T smallest)
{
    return SmokeRun() ? smallest : full;
}

} // namespace palaver::bench
