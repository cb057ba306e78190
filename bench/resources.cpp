// What the library costs when nothing happens, and what it keeps in memory.
#include <sys/resource.h>

#include <thread>

#include "bench/dsp_task.h"
#include "bench/figures.h"
#include "bench/host.h"
#include "bench/suites.h"

namespace bench {
namespace {

constexpr int kIdleSettleMs = 500;   // the programs' single calls are done, spins have ended
constexpr int kIdleWindowMs = 3000;
constexpr int kGrowthRequests = 1000000;

std::int64_t cpu_ns() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000LL; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// kBoards registered nodes whose programs made one request each and now wait:
// the CPU time of the whole process (library, simulator, programs) in a window.
void idle(benchmark::State& state) {
  DspTask task;
  task.mode = TaskMode::idle;
  task.duration_ms = kIdleSettleMs + kIdleWindowMs + 500;
  bool started = true;
  for (int b = 0; b < kBoards; ++b) started = program_start(b, task, Party::thread) && started;
  sleep_ms(kIdleSettleMs);
  const std::int64_t with_nodes = resident_bytes();
  const std::int64_t cpu0 = cpu_ns();
  sleep_ms(kIdleWindowMs);
  const std::int64_t used = cpu_ns() - cpu0;
  for (int b = 0; b < kBoards; ++b) program_finish(b, 60000);
  // What the nodes held is what their going gave back (measured after it, as
  // memory freed before their start may be counted there again).
  const std::int64_t without_nodes = resident_bytes();
  if (!started) state.SkipWithError("the programs did not start");
  for (auto _ : state) state.SetIterationTime(kIdleWindowMs / 1000.0);
  record("idle.cpu", static_cast<double>(used));
  record("rss.per_node", static_cast<double>(with_nodes - without_nodes) / kBoards);
  state.counters["cpu_ms"] = static_cast<double>(used) / 1e6;
}

void growth(benchmark::State& state) {
  DspTask task;
  task.mode = TaskMode::growth;
  task.count = kGrowthRequests;
  task.out = scratch_path("growth");
  bool ok = program_start(0, task, Party::thread) && program_finish(0, 120000) == 0;
  std::vector<std::int64_t> rss = load_results(task.out);
  if (!ok || rss.size() != 2) state.SkipWithError("the program failed");
  for (auto _ : state) state.SetIterationTime(1);
  if (rss.size() == 2) {
    record("rss.growth", static_cast<double>(rss[1] - rss[0]));
    state.counters["growth_KiB"] = static_cast<double>(rss[1] - rss[0]) / 1024;
  }
}

}  // namespace

void register_resources() {
  benchmark::RegisterBenchmark("resources/idle_32_nodes", idle)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("resources/growth_1M_requests", growth)->Iterations(1)->UseManualTime();
}

}  // namespace bench
