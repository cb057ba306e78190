// The benchmark run: baselines and full-path figures in one process, then one
// summary line per figure on standard output. Google Benchmark's own table goes
// to standard error (--table), its full report where --benchmark_out says
// (bench/run writes it beside the build).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/dsp_task.h"
#include "bench/figures.h"
#include "bench/host.h"
#include "bench/suites.h"

namespace {

// The child-process program sits beside this executable.
std::string child_program() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "crt_bench_dsp";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "crt_bench_dsp";
}

// Names each benchmark on standard error as it finishes; the figures come at the end.
class Progress : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::fprintf(stderr, "  %s%s%s\n", run.benchmark_name().c_str(), run.error_occurred ? ": " : "",
                   run.error_occurred ? run.error_message.c_str() : "");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool table = false;
  for (int i = 1; i < argc; ++i) table = table || std::strcmp(argv[i], "--table") == 0;
  if (!bench::host_start(child_program())) {
    std::fprintf(stderr, "crt_bench: the library or the simulator did not start\n");
    return 1;
  }
  bench::record("rss.start", static_cast<double>(bench::resident_bytes()));
  bench::register_baselines();
  bench::register_full_path();
  bench::register_own_cost();
  bench::register_waiting_nodes();
  bench::register_resources();
  Progress progress;
  if (table) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    benchmark::RunSpecifiedBenchmarks(&progress);
  }
  benchmark::Shutdown();
  bench::host_stop();
  std::printf("\n");
  bench::print_summary();
  return 0;
}
