#pragma once
// The benchmarks' common main: runs the registered Google Benchmark
// benchmarks (three repetitions, medians, unless the command line says
// otherwise), then prints a table of ratios, each row the time per
// iteration of one benchmark over that of another, or over a reference
// time worked out from the results (a floor).
//
// Benchmarks are named as Google Benchmark prints them, without the
// aggregate suffix: "BM_DesOurs/8", "BM_Exchange/real_time".
#include <functional>
#include <map>
#include <string>

namespace yk::bench {

// Seconds per iteration of each benchmark that ran (the median when repeated).
using Results = std::map<std::string, double>;

// Row: time of measured over time of reference. limit > 0 marks the row
// "over" when the ratio exceeds it (shown, never an error).
void addRatio(const std::string& table, const std::string& label, const std::string& measured,
              const std::string& reference, double limit = 0);
// Row: time of measured over a reference time in seconds computed from the
// results (NaN when it cannot be: the row shows "n/a").
void addRatioTo(const std::string& table, const std::string& label, const std::string& measured,
                std::function<double(const Results&)> reference, double limit = 0);
// Row: a value computed from the results, printed as a ratio (for example
// aggregate throughput of n readers over n times one reader's).
void addValue(const std::string& table, const std::string& label,
              std::function<double(const Results&)> value, double limit = 0);

// Seconds per iteration of name, NaN when it did not run.
double secondsOf(const Results& results, const std::string& name);

int benchMain(int argc, char** argv);

}  // namespace yk::bench
