// The library's own cost per request: the time a server thread holds a message,
// from the DSP manager's receive to the reply's send (stamped by the simulator,
// qvsim_service_times_*), for the smallest requests and a 64-byte write, against
// the bare host call of the same work timed the same way in this process.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "bench/dsp_task.h"
#include "bench/figures.h"
#include "bench/host.h"
#include "include/cruntime.h"
#include "sim/qvsim.h"

namespace bench {
namespace {

constexpr int kServiceCalls = 20000;
constexpr int kWarmCalls = 2000;
constexpr int kFinishMs = 60000;
// Each start of the library and the program places their threads anew, and
// on a virtual machine whether the serving thread finds the request block in
// its own processor's cache or another's changes a request's time by up to
// 0.2 us: the figure is the median of the samples of several turns, each with
// the library started again.
constexpr int kTurns = 5;

struct Case {
  const char* name;
  ServiceCall call;
};
constexpr Case kCases[] = {
    {"isatty", ServiceCall::isatty},
    {"time", ServiceCall::time},
    {"lseek", ServiceCall::lseek},
    {"write64", ServiceCall::write64},
};

std::string scratch_file(const char* name) {
  std::string path = scratch_path(std::string("own.") + name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return path;
}

// One turn's service times.
std::vector<std::int64_t> own_cost_turn(benchmark::State& state, const Case& c) {
  DspTask task;
  task.mode = TaskMode::service;
  task.call = c.call;
  task.count = kWarmCalls + kServiceCalls;
  task.path = scratch_file(c.name);
  qvsim_service_times_start();
  int code = program_start(0, task, Party::thread) ? program_finish(0, kFinishMs) : -1;
  std::vector<std::int64_t> samples(QVSIM_SERVICE_TIMES_CAPACITY);
  samples.resize(qvsim_service_times_take(samples.data(), QVSIM_SERVICE_TIMES_CAPACITY));
  ::unlink(task.path.c_str());
  if (code != 0) state.SkipWithError("the program failed");
  // The first requests warm the caches; the session's own start-up requests come first too.
  if (samples.size() > kServiceCalls) samples.erase(samples.begin(), samples.end() - kServiceCalls);
  return samples;
}

void own_cost(benchmark::State& state, const Case& c) {
  std::vector<std::int64_t> all;
  for (int turn = 0; turn < kTurns; ++turn) {
    cruntimeExit();
    if (cruntimeInit() != 1) state.SkipWithError("the library did not start again");
    const std::vector<std::int64_t> samples = own_cost_turn(state, c);
    all.insert(all.end(), samples.begin(), samples.end());
  }
  report_samples(state, std::string("own.") + c.name, all);
}

// The host call that the service makes for the request, or the nearest one: a
// console's HC_ISATTY is answered without a call, so the bare figure is the
// terminal check of the console's descriptor.
void bare_call(benchmark::State& state, const Case& c) {
  std::string path = scratch_file(c.name);
  int console = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  char bytes[kServiceWriteSize] = {};
  std::vector<std::int64_t> samples;
  samples.reserve(kServiceCalls);
  for (int i = -kWarmCalls; i < kServiceCalls; ++i) {
    std::int64_t t0 = monotonic_ns();
    switch (c.call) {
      case ServiceCall::isatty: benchmark::DoNotOptimize(::isatty(console)); break;
      case ServiceCall::time: benchmark::DoNotOptimize(std::time(nullptr)); break;
      case ServiceCall::lseek: benchmark::DoNotOptimize(::lseek(fd, 0, SEEK_SET)); break;
      case ServiceCall::write64: benchmark::DoNotOptimize(::write(fd, bytes, sizeof bytes)); break;
    }
    std::int64_t t1 = monotonic_ns();
    if (i >= 0) samples.push_back(t1 - t0);
  }
  ::close(fd);
  ::close(console);
  ::unlink(path.c_str());
  report_samples(state, std::string("bare.") + c.name, samples);
}

}  // namespace

void register_own_cost() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("baseline/bare.") + c.name).c_str(),
                                 [&c](benchmark::State& state) { bare_call(state, c); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("own_cost/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { own_cost(state, c); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace bench
