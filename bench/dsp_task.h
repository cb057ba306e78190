// What one benchmark DSP program does. The host side fills a DspTask; a program
// run as a thread gets it through its entry argument, a child process through
// its exec arguments ("key=value" words). Results go to the file `out` as raw
// 64-bit integers, in an order each mode states.
#ifndef BENCH_DSP_TASK_H
#define BENCH_DSP_TASK_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/qvsim_port.h"

namespace bench {

enum class TaskMode : std::int32_t {
  round_trip,  // `count` samples, each the mean of `batch` HC_ISATTY calls (ns);
               // with gap_us > 0 each sample is one call after that much idle time
  bulk_read,   // `count` pairs: HC_READ of `size` bytes and pread of the same (ns), in turns
  bulk_write,  // the same with HC_WRITE and pwrite
  busy,        // from start_ns for duration_ms: HC_ISATTY back to back; one count
  growth,      // count/10 HC_ISATTY calls, then `count` more: resident size
               // of this process (bytes) before and after the `count`
  idle,        // one call, then duration_ms of sleep without requests
  service,     // `count` calls of `call` back to back (the host times them); none
  wait_forever,  // one select with no sets and a time-out of 2^31 - 1 s; none
  hammer,      // `count` HC_TIME blocks of its own while a second thread keeps
               // writing ever-new unserved opcodes into the block's opcode word;
               // the total time (ns)
};

// The minimal requests whose host-side cost the service mode measures.
enum class ServiceCall : std::int32_t {
  isatty,   // HC_ISATTY on the console's standard output
  time,     // HC_TIME without a time word
  lseek,    // HC_LSEEK to the start of the file `path`
  write64,  // HC_WRITE of 64 bytes to the file `path`, appending
};
inline constexpr std::int64_t kServiceWriteSize = 64;
// Pieces of `size` bytes a bulk turn moves each way; the bulk file holds as many.
inline constexpr std::int64_t kBulkTurn = 8;

struct DspTask {
  TaskMode mode = TaskMode::round_trip;
  std::int64_t count = 0;
  std::int64_t batch = 1;
  std::int64_t gap_us = 0;
  std::int64_t size = 0;
  std::int64_t start_ns = 0;     // CLOCK_MONOTONIC, the same in every process
  std::int64_t duration_ms = 0;
  ServiceCall call = ServiceCall::isatty;
  std::string path;              // the host file of the bulk modes
  std::string out;               // where the results go
};

std::vector<std::string> task_to_words(const DspTask& task);
bool task_from_words(int argc, char** argv, DspTask* task);

// QvsimEntry for a thread program; `argument` is a DspTask that outlives it.
std::int32_t task_thread_entry(const QvsimPortConfig* port, void* argument);

std::int64_t monotonic_ns();
// Resident size of this process in bytes.
std::int64_t resident_bytes();

}  // namespace bench

#endif
