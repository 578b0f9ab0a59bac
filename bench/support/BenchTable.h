// What the benchmarks share: timing a measure against its reference in the
// same run, and the table `./dev bench` ends with.
//
// A benchmark with a target times its measure and its reference in the
// same iterations (one after the other, so both see the same machine state)
// and reports, besides Google Benchmark's own figures, the user counters
//   ratio         its time over the reference's
//   reference_ms  the reference's time per iteration
//   target        the largest ratio that meets the target
// and a label naming the reference. benchMain runs the benchmarks with the
// reporter --benchmark_format asks for (console or json) and, when INKWISP_BENCH_TABLE names
// a file, appends one tab-separated row per such benchmark to it: measure,
// time, reference, ratio, target, met.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

// Sums the time of a measure and of its reference over the iterations.
class RatioTimer {
public:
    using Clock = std::chrono::steady_clock;

    template <typename Measure, typename Reference>
    void iteration(benchmark::State& state, Measure&& measure, Reference&& reference)
    {
        auto t0 = Clock::now();
        measure();
        auto t1 = Clock::now();
        reference();
        auto t2 = Clock::now();
        double m = std::chrono::duration<double>(t1 - t0).count();
        measureSeconds_ += m;
        referenceSeconds_ += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(m);
    }

    // Sets the counters and the label (the reference's name).
    void report(benchmark::State& state, const std::string& reference, double target) const;

private:
    double measureSeconds_ = 0;
    double referenceSeconds_ = 0;
};

// BENCHMARK_MAIN with the table rows; see above.
int benchMain(int argc, char** argv);

} // namespace bench

#define INKWISP_BENCH_MAIN()                                                                                           \
    int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
