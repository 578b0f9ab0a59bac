// What the benchmarks share: timing a measure against its reference in the
// same run, and the table `./dev bench` ends with.
//
// A benchmark with a target times its measure and its reference in the
// same run: in the same iterations (one after the other, each first every
// other time, so both see the same machine state), or, for a reference that the measure would slow
// (a copy whose caches a render has just filled with its own data), alone,
// back to back, as many times as the measure ran. It reports, besides
// Google Benchmark's own figures, the user counters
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
        // Each goes first every other iteration: what runs second finds in
        // the caches what the first left, so a fixed order favours one.
        double m = 0, r = 0;
        if (referenceFirst_) {
            r = timed(reference);
            m = timed(measure);
        } else {
            m = timed(measure);
            r = timed(reference);
        }
        referenceFirst_ = !referenceFirst_;
        measureSeconds_ += m;
        referenceSeconds_ += r;
        state.SetIterationTime(m);
    }

    // Times the measure alone in an iteration.
    template <typename Measure> void measure(benchmark::State& state, Measure&& measure)
    {
        auto t0 = Clock::now();
        measure();
        double m = std::chrono::duration<double>(Clock::now() - t0).count();
        measureSeconds_ += m;
        state.SetIterationTime(m);
    }

    // Times the reference alone, `times` runs back to back after one that
    // is not timed, outside the benchmark's iterations.
    template <typename Reference> void referenceAlone(Reference&& reference, size_t times)
    {
        reference();
        auto t0 = Clock::now();
        for (size_t i = 0; i < times; ++i)
            reference();
        referenceSeconds_ += std::chrono::duration<double>(Clock::now() - t0).count();
    }

    // Sets the counters and the label (the reference's name).
    void report(benchmark::State& state, const std::string& reference, double target) const;

private:
    template <typename Step> static double timed(Step&& step)
    {
        auto t0 = Clock::now();
        step();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    double measureSeconds_ = 0;
    double referenceSeconds_ = 0;
    bool referenceFirst_ = false;
};

// The counters and label of a measure that took `measureSeconds` in all
// against its reference's `referenceSeconds` over the same iterations, for
// a benchmark that times them its own way.
void reportRatio(benchmark::State& state, double measureSeconds, double referenceSeconds, const std::string& reference,
                 double target);

// The same for a size: `bytes` against `referenceBytes`, shown in the
// table in megabytes.
void reportBytes(benchmark::State& state, double bytes, double referenceBytes, const std::string& reference,
                 double target);

// BENCHMARK_MAIN with the table rows; see above.
int benchMain(int argc, char** argv);

} // namespace bench

#define INKWISP_BENCH_MAIN()                                                                                           \
    int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
