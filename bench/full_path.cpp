// The full path of a request: a DSP program on a simulated board sends a
// hostcall, the library serves it and replies. Programs time their own calls
// (bench/dsp_task.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <optional>

#include "bench/dsp_task.h"
#include "bench/figures.h"
#include "bench/host.h"
#include "bench/suites.h"
#include "include/cruntime.h"
#include "sim/qvsim.h"

namespace bench {
namespace {

constexpr int kBulkSamples = 200;
constexpr int kBusyMs = 1000;
constexpr int kFinishMs = 60000;

// Runs `task` on board 0 and hands back what the program wrote.
std::vector<std::int64_t> run_on_board0(DspTask task, Party party, const std::string& name, int* code) {
  task.out = scratch_path(name);
  *code = -1;
  if (!program_start(0, task, party)) return {};
  *code = program_finish(0, kFinishMs);
  return load_results(task.out);
}

std::vector<std::int64_t> round_trip_samples(Party party, bool isolated, int* code) {
  DspTask task;
  task.mode = TaskMode::round_trip;
  task.count = isolated ? kIsoSamples : kB2bSamples;
  task.batch = isolated ? 1 : kBatch;
  task.gap_us = isolated ? kIsoGapUs : 0;
  return run_on_board0(task, party, "rt", code);
}

void round_trip(benchmark::State& state, Party party, bool isolated) {
  int code = 0;
  std::vector<std::int64_t> samples = round_trip_samples(party, isolated, &code);
  if (code != 0) state.SkipWithError("the program failed");
  report_samples(state, std::string("rt.") + (isolated ? "iso." : "b2b.") + party_name(party), samples);
}

// The request trace and statistics: back-to-back round trips with each part on,
// in turns with all of it off, the library started again for each (it reads
// the switches at start-up). Each figure is the median of its turns' medians.
struct ObservedVariant {
  const char* key;
  const char* variable;  // null: all off
  const char* file;
};
constexpr ObservedVariant kObservedVariants[] = {
    {"rt.obs.off", nullptr, nullptr},
    {"rt.obs.stats", "QVCRT_STATS_JSON", "stats.json"},
    {"rt.obs.trace_json", "QVCRT_TRACE_JSON", "trace.jsonl"},
    {"rt.obs.trace_text", "QVCRT_TRACE_REQUESTS", nullptr},
};
// Each start places the server threads anew, and on a virtual machine a round
// trip between some pairs of processors takes three times as long as between
// others: with seven turns the median rests on the placement most turns get.
constexpr int kObservedTurns = 7;

void observation_cost(benchmark::State& state) {
  std::vector<std::vector<std::int64_t>> medians(std::size(kObservedVariants));
  for (int turn = 0; turn < kObservedTurns; ++turn) {
    for (std::size_t v = 0; v < std::size(kObservedVariants); ++v) {
      const ObservedVariant& variant = kObservedVariants[v];
      if (variant.variable != nullptr) {
        const std::string value = variant.file != nullptr ? scratch_path(variant.file) : std::string("1");
        ::setenv(variant.variable, value.c_str(), 1);
      }
      cruntimeExit();
      if (cruntimeInit() != 1) state.SkipWithError("the library did not start again");
      int code = 0;
      std::vector<std::int64_t> samples = round_trip_samples(Party::thread, false, &code);
      if (code != 0) state.SkipWithError("the program failed");
      medians[v].push_back(static_cast<std::int64_t>(median(samples)));
      if (variant.variable != nullptr) ::unsetenv(variant.variable);
      if (variant.file != nullptr) ::unlink(scratch_path(variant.file).c_str());
    }
  }
  cruntimeExit();
  if (cruntimeInit() != 1) state.SkipWithError("the library did not start again");
  for (auto _ : state) state.SetIterationTime(1e-3);
  for (std::size_t v = 0; v < std::size(kObservedVariants); ++v) record(kObservedVariants[v].key, median(medians[v]));
}

// Bulk transfers between a tmpfs file and board memory: the program streams the
// file with HC_READ (HC_WRITE) and with the host's own pread (pwrite) of the
// same bytes, in turns (bench/dsp_task.cpp).
void bulk(benchmark::State& state, bool reading, std::int64_t size) {
  std::string path = scratch_path("bulk.data");
  {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> bytes(static_cast<std::size_t>(size * kBulkTurn), 'f');
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("cannot write the scratch file");
  }
  DspTask task;
  task.mode = reading ? TaskMode::bulk_read : TaskMode::bulk_write;
  task.count = kBulkSamples;
  task.size = size;
  task.path = path;
  int code = 0;
  qvsim_service_times_start();
  std::vector<std::int64_t> pairs = run_on_board0(task, Party::thread, "bulk", &code);
  std::vector<std::int64_t> held(QVSIM_SERVICE_TIMES_CAPACITY);
  held.resize(qvsim_service_times_take(held.data(), QVSIM_SERVICE_TIMES_CAPACITY));
  const std::uint32_t repeats = qvsim_service_times_repeats();
  ::unlink(path.c_str());
  if (code != 0) state.SkipWithError("the program failed");
  std::vector<std::int64_t> hostcall, direct;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    hostcall.push_back(pairs[i]);
    direct.push_back(pairs[i + 1]);
  }
  const std::string op = reading ? "read." : "write.";
  report_samples(state, "bulk.ns." + op + std::to_string(size), hostcall);
  double h = median(hostcall), d = median(direct);
  if (h > 0 && d > 0) {
    record("bulk." + op + std::to_string(size), static_cast<double>(size) / (h * 1e-9));
    record("direct." + op + std::to_string(size), static_cast<double>(size) / (d * 1e-9));
    state.counters["direct_ns"] = d;
  }
  // The server threads' hold of each transfer, from the receive to the reply,
  // the seek before each turn left out: the rest of a transfer's time is the
  // way there and back. The program's close comes last.
  std::vector<std::int64_t> transfers;
  for (std::size_t i = 0; i + 1 < held.size() && transfers.size() < kBulkSamples; ++i) {
    // i counts back from the last transfer; every (kBulkTurn + 1)th is a seek.
    if (i % (kBulkTurn + 1) != kBulkTurn) transfers.push_back(held[held.size() - 2 - i]);
  }
  if (!transfers.empty()) state.counters["served_ns"] = median(transfers);
  // How often the thread that served a request also served the one before: a
  // stream that moves between threads also moves between processors' caches.
  if (!held.empty()) state.counters["same_server"] = static_cast<double>(repeats) / static_cast<double>(held.size());
}

// `nodes` programs issue requests back to back for the same second.
void load(benchmark::State& state, int nodes) {
  std::vector<DspTask> tasks(static_cast<std::size_t>(nodes));
  const std::int64_t start = monotonic_ns() + 200 * 1000000LL;  // after every program is in service
  bool started = true;
  for (int b = 0; b < nodes; ++b) {
    tasks[b].mode = TaskMode::busy;
    tasks[b].start_ns = start;
    tasks[b].duration_ms = kBusyMs;
    tasks[b].out = scratch_path("busy." + std::to_string(b));
    started = program_start(b, tasks[b], Party::thread) && started;
  }
  std::vector<double> counts;
  for (int b = 0; b < nodes; ++b) {
    program_finish(b, kFinishMs);
    std::vector<std::int64_t> count = load_results(tasks[b].out);
    counts.push_back(count.empty() ? 0 : static_cast<double>(count[0]));
  }
  if (!started || monotonic_ns() < start) state.SkipWithError("the programs did not start in time");
  for (auto _ : state) state.SetIterationTime(kBusyMs / 1000.0);
  const double seconds = kBusyMs / 1000.0;
  double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  auto [least, most] = std::minmax_element(counts.begin(), counts.end());
  const std::string key = "tput." + std::to_string(nodes);
  record(key, total / seconds);
  record(key + ".max", *most / seconds);
  // Repeated (--benchmark_repetitions), the share figures are those of the run
  // whose least served node came off worst.
  const double mean = total / nodes;
  const std::optional<double> kept_least = recorded(key + ".min"), kept_mean = recorded(key + ".mean");
  const bool worse = !kept_least || !kept_mean || *kept_mean <= 0 || mean <= 0 ||
                     *least / mean < *kept_least / *kept_mean;
  if (worse) {
    record(key + ".mean", mean / seconds);
    record(key + ".min", *least / seconds);
  }
  state.counters["req_per_s"] = total / seconds;
  state.counters["least_per_s"] = *least / seconds;
  state.counters["most_per_s"] = *most / seconds;
}

template <class Fn>
void add(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_full_path() {
  for (Party party : {Party::thread, Party::process}) {
    for (bool isolated : {false, true}) {
      add(std::string("round_trip/") + (isolated ? "isolated/" : "back_to_back/") + party_name(party),
          [=](benchmark::State& s) { round_trip(s, party, isolated); });
    }
  }
  for (bool reading : {true, false}) {
    for (std::int64_t size : {4096LL, 65536LL, 1048576LL}) {
      add(std::string("bulk/") + (reading ? "read/" : "write/") + std::to_string(size),
          [=](benchmark::State& s) { bulk(s, reading, size); });
    }
  }
  for (int nodes : {1, 4, 8, 32}) {
    add("load/nodes:" + std::to_string(nodes), [=](benchmark::State& s) { load(s, nodes); });
  }
  add("observation/round_trip/back_to_back/thread", observation_cost);
}

}  // namespace bench
