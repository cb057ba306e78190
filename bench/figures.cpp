/*
 * Collects one number per measured key and, at the end, prints each against a baseline and a
 * target. Benchmarks hand their samples to report_samples, which stores the median through record;
 * other figures can be stored with record directly. print_summary then walks a fixed table of
 * lines and looks up both the figure and its baseline by key, so it has to run after the
 * benchmarks. The figure map is the only changing state here, and a mutex guards it.
 */
#include "bench/figures.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace bench {
namespace {

std::mutex g_mutex;
std::map<std::string, double> g_figures;  // guarded by g_mutex

// How a value is judged: against a fixed limit, against a multiple of the baseline, or against the
// baseline plus a fixed allowance. With none the line is printed without a verdict.
enum class Goal { none, at_most_value, at_most_ratio, at_least_ratio, at_most_baseline_plus };

// One printed line: a figure against one baseline. Latencies are kept in ns and
// shown in µs, rates per second, transfer rates as GB/s, sizes in KiB.
struct Line {
  const char* figure;
  const char* key;
  const char* unit;
  const char* baseline_name;
  const char* baseline_key;  // null: no baseline, the ratio is omitted
  Goal goal;
  // In the stored unit for at_most_value and at_most_baseline_plus, so 2000 on a "us" line means
  // 2000 ns; a plain factor for the two ratio goals.
  double target;
  // Without four processors the target is still shown, but as not applicable instead of met or not
  // met.
  bool needs_four_cores = false;
};

// How a value of `unit` is shown: its stored value times the scale.
double scale_of(const std::string& unit) {
  // 2000 ns times 1e-3 shows as 2 us. A unit not listed, such as "req/s", is shown as stored.
  if (unit == "us") return 1e-3;
  if (unit == "GB/s") return 1e-9;
  if (unit == "KiB") return 1.0 / 1024;
  if (unit == "ms") return 1e-6;
  return 1;
}

// Printed in this order. A figure appears once per baseline it is compared with, and figure and
// baseline share one unit. The keys must match those passed to record exactly: an unknown figure
// key prints "not measured", an unknown baseline key leaves the ratio out.
const Line kLines[] = {
    {"1b round trip back to back, thread", "rt.b2b.thread", "us", "busy-polled hand-off, two CPUs", "spin.b2b.thread",
     Goal::at_most_value, 2000},
    {"1b round trip back to back, thread", "rt.b2b.thread", "us", "blocking hand-off (seqpacket), two CPUs",
     "block2.b2b.thread", Goal::at_most_value, 2000},
    {"1b round trip back to back, thread", "rt.b2b.thread", "us", "blocking hand-off (seqpacket)",
     "block.b2b.thread", Goal::at_most_value, 2000},
    {"1b round trip back to back, thread", "rt.b2b.thread", "us", "blocking hand-off (eventfd)",
     "eventfd.b2b.thread", Goal::at_most_value, 2000},
    {"1b round trip back to back, thread", "rt.b2b.thread", "us", "host system call isatty", "syscall.isatty",
     Goal::at_most_value, 2000},
    {"1b round trip back to back, process", "rt.b2b.process", "us", "busy-polled hand-off, two CPUs",
     "spin.b2b.process", Goal::at_most_value, 2000},
    {"1b round trip back to back, process", "rt.b2b.process", "us", "blocking hand-off (seqpacket)",
     "block.b2b.process", Goal::at_most_value, 2000},
    {"1a round trip isolated, thread", "rt.iso.thread", "us", "blocking hand-off (seqpacket), two CPUs",
     "block2.iso.thread", Goal::at_most_ratio, 1.3},
    {"1a round trip isolated, thread", "rt.iso.thread", "us", "blocking hand-off (seqpacket), one CPU",
     "block.iso.thread", Goal::at_most_ratio, 1.3},
    {"1a round trip isolated, thread", "rt.iso.thread", "us", "blocking hand-off (eventfd), one CPU",
     "eventfd.iso.thread", Goal::at_most_ratio, 1.3},
    {"1a round trip isolated, thread", "rt.iso.thread", "us", "busy-polled hand-off, two CPUs", "spin.iso.thread",
     Goal::none, 0},
    {"1a round trip isolated, process", "rt.iso.process", "us", "blocking hand-off (seqpacket), two CPUs",
     "block2.iso.process", Goal::at_most_ratio, 1.3},
    {"1a round trip isolated, process", "rt.iso.process", "us", "blocking hand-off (seqpacket), one CPU",
     "block.iso.process", Goal::at_most_ratio, 1.3},
    {"2 HC_READ 4 KiB", "bulk.read.4096", "GB/s", "pread", "direct.read.4096", Goal::none, 0},
    {"2 HC_READ 64 KiB", "bulk.read.65536", "GB/s", "pread", "direct.read.65536", Goal::at_least_ratio, 0.8},
    {"2 HC_READ 1 MiB", "bulk.read.1048576", "GB/s", "pread", "direct.read.1048576", Goal::at_least_ratio, 0.95},
    {"2 HC_WRITE 4 KiB", "bulk.write.4096", "GB/s", "pwrite", "direct.write.4096", Goal::none, 0},
    {"2 HC_WRITE 64 KiB", "bulk.write.65536", "GB/s", "pwrite", "direct.write.65536", Goal::at_least_ratio, 0.8},
    {"2 HC_WRITE 1 MiB", "bulk.write.1048576", "GB/s", "pwrite", "direct.write.1048576", Goal::at_least_ratio,
     0.95},
    {"3 requests/s, 1 busy node", "tput.1", "req/s", "none", nullptr, Goal::none, 0},
    {"3 requests/s, 4 busy nodes", "tput.4", "req/s", "1 busy node", "tput.1", Goal::at_least_ratio, 3.5, true},
    {"3 requests/s, 8 busy nodes", "tput.8", "req/s", "1 busy node", "tput.1", Goal::none, 0},
    {"3 requests/s, 32 busy nodes", "tput.32", "req/s", "1 busy node", "tput.1", Goal::none, 0},
    {"3 least served node, 4 busy nodes (worst of the repetitions)", "tput.4.min", "req/s", "mean share", "tput.4.mean",
     Goal::at_least_ratio, 0.5},
    {"3 least served node, 32 busy nodes (worst of the repetitions)", "tput.32.min", "req/s", "mean share", "tput.32.mean",
     Goal::at_least_ratio, 0.5},
    {"3 busiest node, 32 busy nodes", "tput.32.max", "req/s", "mean share", "tput.32.mean", Goal::none, 0},
    {"4 CPU time over 3 s, 32 registered idle nodes", "idle.cpu", "ms", "none", nullptr, Goal::at_most_value,
     1e6},
    {"5 resident size after start-up", "rss.start", "KiB", "none", nullptr, Goal::none, 0},
    {"5 resident size per registered node", "rss.per_node", "KiB", "none", nullptr, Goal::none, 0},
    {"5 resident growth over 1000000 requests", "rss.growth", "KiB", "none", nullptr, Goal::at_most_value, 0},
    {"6 own cost HC_ISATTY (console)", "own.isatty", "us", "isatty", "bare.isatty", Goal::at_most_baseline_plus,
     300},
    {"6 own cost HC_TIME", "own.time", "us", "time", "bare.time", Goal::at_most_baseline_plus, 300},
    {"6 own cost HC_LSEEK (file)", "own.lseek", "us", "lseek", "bare.lseek", Goal::at_most_baseline_plus, 300},
    {"6 own cost HC_WRITE 64 bytes (file)", "own.write64", "us", "write", "bare.write64",
     Goal::at_most_baseline_plus, 300},
    {"7 bystander round trip median, 31 nodes waiting", "wait.rt.loaded", "us", "no other node",
     "wait.rt.unloaded", Goal::at_most_ratio, 2},
    {"7 bystander round trip p99, 31 nodes waiting", "wait.rt.loaded.p99", "us", "none", nullptr,
     Goal::at_most_value, 1e6},
    {"7 bystander round trip p99, a handshake-hammering node", "wait.rt.hammered.p99", "us", "none", nullptr,
     Goal::at_most_value, 5e6},
    {"8 round trip back to back, statistics on", "rt.obs.stats", "us", "all off, in turns", "rt.obs.off",
     Goal::at_most_ratio, 1.05},
    {"8 round trip back to back, JSON Lines trace", "rt.obs.trace_json", "us", "all off, in turns", "rt.obs.off",
     Goal::none, 0},
    {"8 round trip back to back, text trace", "rt.obs.trace_text", "us", "all off, in turns", "rt.obs.off",
     Goal::none, 0},
};

// Limits are scaled like the values they stand beside: 2000 with "us" becomes "<= 2 us". Ratios
// are printed unscaled.
std::string target_text(const Line& line) {
  char text[64];
  switch (line.goal) {
    case Goal::none: return "none";
    case Goal::at_most_value:
      std::snprintf(text, sizeof text, "<= %g %s", line.target * scale_of(line.unit), line.unit);
      return text;
    case Goal::at_most_ratio: std::snprintf(text, sizeof text, "ratio <= %g", line.target); return text;
    case Goal::at_least_ratio: std::snprintf(text, sizeof text, "ratio >= %g", line.target); return text;
    case Goal::at_most_baseline_plus:
      std::snprintf(text, sizeof text, "<= baseline + %g %s", line.target * scale_of(line.unit), line.unit);
      return text;
  }
  return "none";
}

}  // namespace

// A key recorded again replaces the earlier value, so the last repetition is what the summary
// shows.
void record(const std::string& key, double value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_figures[key] = value;
}

// Returns a copy, so the caller holds no reference into the map after the lock is released. An
// absent key gives nullopt, which keeps "not measured" apart from a measured 0.
std::optional<double> recorded(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_figures.find(key);
  if (it == g_figures.end()) return std::nullopt;
  return it->second;
}

// Takes a copy because nth_element reorders it. For an even number of samples this is the upper of
// the two middle values: {1, 2, 3, 4} gives 3. An empty vector gives -1, which report_samples
// takes as the sign of no samples.
double median(std::vector<std::int64_t> samples) {
  if (samples.empty()) return -1;
  auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), mid, samples.end());
  return static_cast<double>(*mid);
}

void report_samples(benchmark::State& state, const std::string& key, const std::vector<std::int64_t>& samples) {
  double m = median(samples);
  // The samples were taken before this call; the loop only hands the median to the library, in
  // seconds: 2500 ns becomes 2.5e-6. It relies on the benchmark being registered with
  // UseManualTime.
  for (auto _ : state) state.SetIterationTime(m > 0 ? m * 1e-9 : 0);
  // Returns before record, so an empty run doesn't overwrite a figure with -1.
  if (m < 0) {
    state.SkipWithError("no samples");
    return;
  }
  std::vector<std::int64_t> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  state.counters["samples"] = static_cast<double>(sorted.size());
  // Index by whole-number division: 1000 samples give indices 100 and 900, 5 samples give 0 and 4.
  // Both stay below the size for any non-empty vector.
  state.counters["p10_ns"] = static_cast<double>(sorted[sorted.size() / 10]);
  state.counters["p90_ns"] = static_cast<double>(sorted[sorted.size() * 9 / 10]);
  record(key, m);
}

void print_summary() {
  const unsigned cores = std::thread::hardware_concurrency();
  for (const Line& line : kLines) {
    std::optional<double> measured = recorded(line.key);
    if (!measured) {
      std::printf("%s: not measured\n", line.figure);
      continue;
    }
    const double value = *measured;
    const double scale = scale_of(line.unit);
    std::printf("%s: %.4g %s; ", line.figure, value * scale, line.unit);
    // Stays -1 when there is no usable baseline.
    double ratio = -1;
    std::optional<double> baseline = line.baseline_key != nullptr ? recorded(line.baseline_key) : std::nullopt;
    // A baseline of zero is treated like a missing one here, to avoid dividing by it.
    if (baseline && *baseline > 0) {
      double base = *baseline;
      ratio = value / base;
      std::printf("baseline %s %.4g %s; ratio %.3g; ", line.baseline_name, base * scale, line.unit, ratio);
    } else {
      std::printf("baseline %s; ratio -; ", line.baseline_name);
    }
    bool met = true;
    switch (line.goal) {
      case Goal::none: break;
      case Goal::at_most_value: met = value <= line.target; break;
      // Without the lower bound, the -1 of a missing baseline would pass as a very good ratio.
      // at_least_ratio needs no such test, as -1 is below its positive targets.
      case Goal::at_most_ratio: met = ratio >= 0 && ratio <= line.target; break;
      case Goal::at_least_ratio: met = ratio >= line.target; break;
      // Needs the baseline itself, not the ratio: with a baseline of 200 ns and a target of 300,
      // 450 is met and 550 is not.
      case Goal::at_most_baseline_plus: met = baseline && value <= *baseline + line.target; break;
    }
    if (line.goal == Goal::none) {
      std::printf("target none\n");
    } else if (line.needs_four_cores && cores < 4) {
      // hardware_concurrency may return 0 when the number is unknown; that ends up here too.
      std::printf("target %s (not applicable: %u cores)\n", target_text(line).c_str(), cores);
    } else {
      std::printf("target %s (%s)\n", target_text(line).c_str(), met ? "met" : "not met");
    }
  }
}

}  // namespace bench
