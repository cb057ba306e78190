// main of the benchmark DSP program built as a child process: the task comes in
// the exec arguments, the board through QVSIM_PORT.
#include <cstdio>

#include "bench/dsp_task.h"

int main(int argc, char** argv) {
  bench::DspTask task;
  if (!bench::task_from_words(argc, argv, &task)) {
    std::fprintf(stderr, "crt_bench_dsp: bad task arguments\n");
    return 2;
  }
  QvsimPortConfig port;
  if (qvsim_port_config_from_environment(&port) != QVSIM_OK) {
    std::fprintf(stderr, "crt_bench_dsp: no board\n");
    return 2;
  }
  return bench::task_thread_entry(&port, &task);
}
