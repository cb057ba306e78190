// A node blocks only itself: a bystander's round trips while the other 31 nodes
// each wait for ever, and while a node keeps breaking the completion handshake,
// against its round trips with no other node in the same run.
#include <algorithm>
#include <vector>

#include "bench/dsp_task.h"
#include "bench/figures.h"
#include "bench/host.h"
#include "bench/suites.h"

namespace bench {
namespace {

constexpr int kSamples = 2000;
constexpr int kBystander = kBoards - 1;
constexpr int kFinishMs = 60000;
// A waiting program never ends by itself: its removal cuts its wait short and
// it is then killed.
constexpr int kWaiterFinishMs = 50;

// The bystander's round trips, one HC_ISATTY each, back to back.
std::vector<std::int64_t> bystander_samples(const std::string& name) {
  DspTask task;
  task.mode = TaskMode::round_trip;
  task.count = kSamples;
  task.batch = 1;
  task.out = scratch_path(name);
  if (!program_start(kBystander, task, Party::thread)) return {};
  if (program_finish(kBystander, kFinishMs) != 0) return {};
  return load_results(task.out);
}

void record_p99(const std::string& key, std::vector<std::int64_t> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  record(key, static_cast<double>(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]));
}

void unloaded(benchmark::State& state) {
  std::vector<std::int64_t> samples = bystander_samples("wait.unloaded");
  report_samples(state, "wait.rt.unloaded", samples);
}

void all_others_waiting(benchmark::State& state) {
  DspTask waiter;
  waiter.mode = TaskMode::wait_forever;
  bool started = true;
  for (int b = 0; b < kBystander; ++b) started = program_start(b, waiter, Party::thread) && started;
  std::vector<std::int64_t> samples = bystander_samples("wait.loaded");
  for (int b = 0; b < kBystander; ++b) program_finish(b, kWaiterFinishMs);
  if (!started) state.SkipWithError("a waiting program did not start");
  report_samples(state, "wait.rt.loaded", samples);
  record_p99("wait.rt.loaded.p99", samples);
}

void handshake_hammer(benchmark::State& state) {
  DspTask hammer;
  hammer.mode = TaskMode::hammer;
  hammer.count = 300;
  hammer.out = scratch_path("wait.hammer");
  const bool started = program_start(0, hammer, Party::thread);
  std::vector<std::int64_t> samples = bystander_samples("wait.hammered");
  if (!started || program_finish(0, kFinishMs) != 0) state.SkipWithError("the hammering program failed");
  report_samples(state, "wait.rt.hammered", samples);
  record_p99("wait.rt.hammered.p99", samples);
}

template <class Fn>
void add(const char* name, Fn fn) {
  benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_waiting_nodes() {
  add("waits/bystander/unloaded", unloaded);
  add("waits/bystander/31_nodes_waiting", all_others_waiting);
  add("waits/bystander/handshake_hammer", handshake_hammer);
}

}  // namespace bench
