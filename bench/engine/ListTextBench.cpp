// The text of one list field: StripHtmlTags on a title of N references, N from 1,000 to 1,000,000,
// of no-break spaces ("&nbsp;"), of ampersands ("&amp;") and of both with a tag between. The time
// per reference must not grow with N (the work is linear in the title's length).
#include "BenchSize.h"

#include "TopicListRules.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace palaver;
using palaver::bench::BenchSize;

namespace {

void StripTitle(benchmark::State& state, const std::string& unit)
{
    std::string title;
    for (int64_t i = 0; i < state.range(0); ++i)
        title += unit;
    for (auto _ : state) {
        std::string text = title;
        StripHtmlTags(text);
        benchmark::DoNotOptimize(text);
    }
    state.counters["references"] = static_cast<double>(state.range(0));
    state.counters["ns/reference"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MinTime(BenchSize(1.0, 0.01));
    for (int64_t n : {1000, 100000, 1000000})
        if (n <= BenchSize<int64_t>(1000000, 1000))
            b->Arg(n);
}

void BM_StripNoBreakSpaces(benchmark::State& state)
{
    StripTitle(state, "&nbsp;");
}
BENCHMARK(BM_StripNoBreakSpaces)->Apply(Sizes);

void BM_StripAmpersands(benchmark::State& state)
{
    StripTitle(state, "&amp;");
}
BENCHMARK(BM_StripAmpersands)->Apply(Sizes);

void BM_StripMixedWithTags(benchmark::State& state)
{
    StripTitle(state, "&nbsp;<b>x</b>&amp;");
}
BENCHMARK(BM_StripMixedWithTags)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
