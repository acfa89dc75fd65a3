/*
 * Collects each benchmark's seconds per iteration as the runs are reported, then prints registered
 * rows computed from those times. Rows are added by addRatio, addRatioTo or addValue, typically
 * from static initializers in the benchmark files, and stored in one shared list. benchMain
 * supplies default repetition flags, runs every benchmark through CollectingReporter, and only
 * then evaluates each row against the collected Results. Rows print in the order added, with a
 * table heading whenever the table name changes from the previous row.
 */
#include "common/Ratios.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace yk::bench {
namespace {

// scripts/bench.sh takes the tables from the line after this one.
constexpr const char* kTableMarker = "== ratios";

struct Row {
    std::string table;
    std::string label;
    std::function<double(const Results&)> value;
    double limit;
};

// A function-local static is built on first use, so rows added from other files' static
// initializers never reach an unconstructed vector.
std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

// Keeps every run's time per iteration while the console shows them.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(Results& results) : results_(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Runs stopped with SkipWithError are left out, so their name is absent and any row
            // using them prints "n/a".
            if (run.error_occurred || run.iterations <= 0) continue;
            // The accumulated time spans all iterations; for example, 0.5 s over 1000 iterations
            // gives 0.0005 s.
            const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                // The median aggregate overwrites the first repetition's time stored below, so
                // repeated benchmarks end with their median.
                if (run.aggregate_name == "median") results_[name] = perIteration;
            } else if (run.repetitions <= 1 || !results_.count(name)) {
                // A single run, or the first repetition until the median comes.
                results_[name] = perIteration;
            }
        }
        // Recording comes first; the console output is unchanged.
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& results_;
};

}  // namespace

double secondsOf(const Results& results, const std::string& name) {
    const auto it = results.find(name);
    // NaN carries through any division, which makes the row print "n/a".
    return it == results.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

void addRatio(const std::string& table, const std::string& label, const std::string& measured,
              const std::string& reference, double limit) {
    // Captures by value because the lambda runs in benchMain, long after these arguments are gone.
    addValue(table, label, [=](const Results& r) { return secondsOf(r, measured) / secondsOf(r, reference); },
             limit);
}

void addRatioTo(const std::string& table, const std::string& label, const std::string& measured,
                std::function<double(const Results&)> reference, double limit) {
    addValue(table, label, [=](const Results& r) { return secondsOf(r, measured) / reference(r); }, limit);
}

void addValue(const std::string& table, const std::string& label, std::function<double(const Results&)> value,
              double limit) {
    rows().push_back({table, label, std::move(value), limit});
}

int benchMain(int argc, char** argv) {
    // Three repetitions and their aggregates unless the caller chose.
    std::vector<char*> args(argv, argv + argc);
    // These strings must outlive args, which holds pointers into their buffers.
    std::string repetitions = "--benchmark_repetitions=3";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        // This is a prefix test. The aggregates-only flag is added only together with the default
        // repetitions.
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) chosen = true;
    }
    if (!chosen) {
        args.push_back(repetitions.data());
        args.push_back(aggregatesOnly.data());
    }
    int count = static_cast<int>(args.size());
    // The null ends the argv-style array; count leaves it out.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Initialize removes the flags it recognises, so anything left in count is unknown and the
    // exit code is 2.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    Results results;
    CollectingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%s\n", kTableMarker);
    std::string table;
    for (const Row& row : rows()) {
        if (row.table != table) {
            table = row.table;
            std::printf("\n%s\n", table.c_str());
        }
        const double v = row.value(results);
        // Infinity comes from a zero reference time.
        if (std::isnan(v) || std::isinf(v)) {
            std::printf("  %-56s %8s\n", row.label.c_str(), "n/a");
        } else {
            // A limit of 0, the default, turns the mark off; with limit 1.2, a value of 1.35 is
            // marked.
            const bool over = row.limit > 0 && v > row.limit;
            std::printf("  %-56s %8.3f%s\n", row.label.c_str(), v, over ? "  (over the aim)" : "");
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace yk::bench
