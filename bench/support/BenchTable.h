// What the benchmarks share: timing a measure against its reference in the
// same run, and the table `./dev bench` ends with.
//
// A benchmark with a target times its measure and its reference in the
// same run, in the same iterations, so both see the same machine: one
// after the other, each first every other time, or, for a reference that
// the measure would slow (a copy whose caches a render has just filled
// with its own data), alone, back to back, after every few iterations of
// the measure, as many times as the measure ran. It reports, besides
// Google Benchmark's own figures, the user counters
//   ratio         the median over the iterations (or blocks of them) of
//                 the measure's time over the reference's: a burst of load
//                 from elsewhere on the machine moves a few iterations'
//                 ratios, not the median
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
#include <vector>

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
        add(state, m, r);
    }

    // The measure in an iteration, and after every `block` of them the
    // reference alone: one untimed run, then `block` runs back to back.
    // The ratio of each block's times is one of the ratios the median is
    // taken over; finishBlocks times what is left of the last block.
    template <typename Measure, typename Reference>
    void iterationWithReferenceAlone(benchmark::State& state, Measure&& measure, Reference&& reference,
                                     size_t block = 8)
    {
        double m = timed(measure);
        measureSeconds_ += m;
        blockSeconds_ += m;
        state.SetIterationTime(m);
        if (++blockCount_ == block)
            referenceBlock(reference);
    }
    template <typename Reference> void finishBlocks(Reference&& reference)
    {
        if (blockCount_ > 0)
            referenceBlock(reference);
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

    void add(benchmark::State& state, double m, double r);

    template <typename Reference> void referenceBlock(Reference&& reference)
    {
        reference();
        auto t0 = Clock::now();
        for (size_t i = 0; i < blockCount_; ++i)
            reference();
        double r = std::chrono::duration<double>(Clock::now() - t0).count();
        referenceSeconds_ += r;
        if (r > 0)
            ratios_.push_back(blockSeconds_ / r);
        blockSeconds_ = 0;
        blockCount_ = 0;
    }

    double blockSeconds_ = 0;
    size_t blockCount_ = 0;

    double measureSeconds_ = 0;
    double referenceSeconds_ = 0;
    std::vector<double> ratios_;
    bool referenceFirst_ = false;
};

// The counters and label of a measure that took `measureSeconds` in all
// against its reference's `referenceSeconds` over the same iterations, for
// a benchmark that times them its own way; the ratio is `ratio` when
// given, else the totals' ratio.
void reportRatio(benchmark::State& state, double measureSeconds, double referenceSeconds, const std::string& reference,
                 double target, double ratio = -1);

// The same for a size: `bytes` against `referenceBytes`, shown in the
// table in megabytes.
void reportBytes(benchmark::State& state, double bytes, double referenceBytes, const std::string& reference,
                 double target);

// BENCHMARK_MAIN with the table rows; see above.
int benchMain(int argc, char** argv);

} // namespace bench

#define INKWISP_BENCH_MAIN()                                                                                           \
    int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
