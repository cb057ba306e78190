// The host side of the full-path benchmarks: the library serving simulated
// boards, and DSP programs (bench/dsp_task.h) started on them as threads or as
// child processes.
#ifndef BENCH_HOST_H
#define BENCH_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/dsp_task.h"

namespace bench {

inline constexpr int kBoards = 32;
inline constexpr std::uint32_t kBoardMemory = 4u << 20;

enum class Party { thread, process };
const char* party_name(Party party);

// Configures the simulator with kBoards boards and starts the library; false
// when either fails. Once per process, before any program.
bool host_start(const std::string& child_program_path);
void host_stop();

// Starts `task` on `board` and registers its node; the program runs once the
// node is in service. The task is copied.
bool program_start(int board, const DspTask& task, Party party);
// Waits for the program to end and removes its node: the program's exit code,
// or -1 when it did not end within timeout_ms (it is then killed).
int program_finish(int board, int timeout_ms);

// A scratch file name in the benchmark's temporary directory (on tmpfs when
// /dev/shm is there).
std::string scratch_path(const std::string& name);
std::vector<std::int64_t> load_results(const std::string& path);

}  // namespace bench

#endif
