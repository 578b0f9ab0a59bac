/*
 * Records a measure against its reference as user counters on a benchmark's state, then turns the
 * finished runs into rows of a text table. The counters are the one link between the two halves:
 * the ratio counter marks a run for the table, and reference_mb marks it as a size. benchMain
 * makes the reporter from the untouched arguments, runs the benchmarks, which fill it, and writes
 * the table last.
 */
#include "BenchTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

void reportRatio(benchmark::State& state, double measureSeconds, double referenceSeconds, const std::string& reference,
                 double target, double ratio)
{
    double iterations = static_cast<double>(state.iterations());
    // No iterations means nothing to divide by; without the ratio counter the run stays out of the
    // table as well.
    if (iterations == 0)
        return;
    // A negative ratio means none was given, so the totals decide: 3 s against 2 s gives 1.5.
    if (ratio < 0)
        ratio = referenceSeconds > 0 ? measureSeconds / referenceSeconds : 0;
    state.counters["ratio"] = ratio;
    state.counters["reference_ms"] = referenceSeconds / iterations * 1e3;
    state.counters["target"] = target;
    state.SetLabel(reference);
}

void reportBytes(benchmark::State& state, double bytes, double referenceBytes, const std::string& reference,
                 double target)
{
    state.counters["ratio"] = referenceBytes > 0 ? bytes / referenceBytes : 0;
    state.counters["measure_mb"] = bytes / 1e6;
    state.counters["reference_mb"] = referenceBytes / 1e6;
    state.counters["target"] = target;
    state.SetLabel(reference);
}

void RatioTimer::add(benchmark::State& state, double m, double r)
{
    measureSeconds_ += m;
    referenceSeconds_ += r;
    // A reference too short for the clock to see gives no ratio, though the measure's time still
    // goes into the total.
    if (r > 0)
        ratios_.push_back(m / r);
    // Tells the library to count the measure alone, without the reference; this takes effect for
    // benchmarks registered with UseManualTime.
    state.SetIterationTime(m);
}

void RatioTimer::report(benchmark::State& state, const std::string& reference, double target) const
{
    // Stays -1 when no ratio was kept, which makes reportRatio fall back on the totals.
    double median = -1;
    if (!ratios_.empty()) {
        std::vector<double> sorted = ratios_;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        // Four ratios 0.8, 0.9, 1.1 and 5 give (0.9 + 1.1) / 2 = 1.0; of three, the one at index 1
        // is taken.
        median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    reportRatio(state, measureSeconds_, referenceSeconds_, reference, target, median);
}

namespace {

// Hands every call on to the reporter the user asked for, and keeps the
// runs that carry a ratio for the table.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown) : shown_(std::move(shown)) { }

    bool ReportContext(const Context& context) override
    {
        // The library sets up the outer reporter alone, so the streams are handed on before the
        // inner one prints its context.
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        shown_->ReportRuns(runs);
        for (const Run& run : runs) {
            // Leaves out failed runs and the aggregates of repetitions, whose means would
            // otherwise appear as rows of their own.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.counters.count("ratio"))
                kept_.push_back(run);
        }
    }

    void Finalize() override { shown_->Finalize(); }

    void writeTable(const char* path) const
    {
        FILE* out = std::fopen(path, "a");
        if (!out) {
            std::fprintf(stderr, "bench: cannot append to %s\n", path);
            return;
        }
        for (const Run& run : kept_) {
            auto counter = [&](const char* name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            double ratio = counter("ratio"), target = counter("target");
            // Time in the run's unit to seconds to milliseconds: 250 in microseconds is 0.25 ms,
            // which duration prints as "250.00 us".
            double ms = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1e3;
            std::string name = run.benchmark_name();
            // The library adds this suffix of 12 characters to benchmarks with manual time; the
            // table does without it.
            if (name.size() > 12 && name.compare(name.size() - 12, 12, "/manual_time") == 0)
                name.resize(name.size() - 12);
            bool size = run.counters.count("reference_mb") != 0;
            std::string figure = size ? megabytes(counter("measure_mb")) : duration(ms);
            std::string reference = size ? megabytes(counter("reference_mb")) : duration(counter("reference_ms"));
            std::fprintf(out, "%s\t%s\t%s %s\t%.2f\t<= %.2f\t%s\n", name.c_str(), figure.c_str(),
                         run.report_label.c_str(), reference.c_str(), ratio, target,
                         ratio <= target ? "met" : "NOT MET");
        }
        std::fclose(out);
    }

private:
    // Milliseconds, or microseconds under one.
    static std::string duration(double ms)
    {
        char text[32];
        if (ms < 1)
            std::snprintf(text, sizeof text, "%.2f us", ms * 1e3);
        else
            std::snprintf(text, sizeof text, "%.3f ms", ms);
        return text;
    }

    static std::string megabytes(double mb)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", mb);
        return text;
    }

    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1;
        }
        return 1e-9;
    }

    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
    std::vector<Run> kept_;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0)
            return std::make_unique<benchmark::JSONReporter>();
    }
    return std::make_unique<benchmark::ConsoleReporter>();
}

} // namespace

int benchMain(int argc, char** argv)
{
    // Made before Initialize, which takes the flags it knows out of argv, --benchmark_format among
    // them.
    TableReporter reporter(reporterFor(argc, argv));
    // Each benchmark runs for a fifth of a second unless it says otherwise
    // or the caller asks for longer: enough for figures taken against a
    // reference in the same iterations, and the whole of ./dev bench stays
    // within a minute.
    std::vector<char*> args(argv, argv + argc);
    static char shortRuns[] = "--benchmark_min_time=0.2";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::strncmp(a, "--benchmark_min_time", 20) == 0; }))
        args.insert(args.begin() + (argc > 0 ? 1 : 0), shortRuns);
    // argv ends in a null pointer that argc does not count: two words become three with the added
    // flag, four with the null, and argc is 3.
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (const char* table = std::getenv("INKWISP_BENCH_TABLE"))
        reporter.writeTable(table);
    return 0;
}

} // namespace bench
