// Figures measured during the run, by key, and the summary that prints each
// against its baseline and target once every benchmark has run.
#ifndef BENCH_FIGURES_H
#define BENCH_FIGURES_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Stores a figure (latencies in ns, rates per second, sizes in bytes).
void record(const std::string& key, double value);
// The figure, if it was measured.
std::optional<double> recorded(const std::string& key);

double median(std::vector<std::int64_t> samples);

// Hands latency samples (ns) to Google Benchmark as manual iteration times and
// records their median under `key`. Benchmarks that use it are registered with
// UseManualTime and as many iterations as they produce samples.
void report_samples(benchmark::State& state, const std::string& key, const std::vector<std::int64_t>& samples);

// Prints one line per figure: value, baseline, ratio, target.
void print_summary();

}  // namespace bench

#endif
