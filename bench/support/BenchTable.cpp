#include "BenchTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

void reportRatio(benchmark::State& state, double measureSeconds, double referenceSeconds, const std::string& reference,
                 double target)
{
    double iterations = static_cast<double>(state.iterations());
    if (iterations == 0)
        return;
    state.counters["ratio"] = referenceSeconds > 0 ? measureSeconds / referenceSeconds : 0;
    state.counters["reference_ms"] = referenceSeconds / iterations * 1e3;
    state.counters["target"] = target;
    state.SetLabel(reference);
}

void RatioTimer::report(benchmark::State& state, const std::string& reference, double target) const
{
    reportRatio(state, measureSeconds_, referenceSeconds_, reference, target);
}

namespace {

// Hands every call on to the reporter the user asked for, and keeps the
// runs that carry a ratio for the table.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown) : shown_(std::move(shown)) { }

    bool ReportContext(const Context& context) override
    {
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        shown_->ReportRuns(runs);
        for (const Run& run : runs) {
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
            double ms = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1e3;
            std::string name = run.benchmark_name();
            if (name.size() > 12 && name.compare(name.size() - 12, 12, "/manual_time") == 0)
                name.resize(name.size() - 12);
            std::fprintf(out, "%s\t%s\t%s %s\t%.2f\t<= %.2f\t%s\n", name.c_str(), duration(ms).c_str(),
                         run.report_label.c_str(), duration(counter("reference_ms")).c_str(), ratio, target,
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
    TableReporter reporter(reporterFor(argc, argv));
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
