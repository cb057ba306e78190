// The benchmark DSP program: runs on the DSP runtime like any DSP program, and
// times its own hostcalls, so that thread and child-process programs are
// measured the same way and no hand-off to a timing thread enters a figure.
#include "bench/dsp_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "dsp/hostcall_abi.h"
#include "dsp/program.h"
#include "dsp/qvdsp.h"

namespace bench {
namespace {

// Carries the task from task_thread_entry to task_main, which ignores its argc and argv. It is
// thread-local so that programs running as threads of one process each find their own task;
// task_main therefore has to run on the thread that called task_thread_entry, or it sees null and
// returns 9.
thread_local const DspTask* t_task = nullptr;

struct ModeName {
  TaskMode mode;
  const char* name;
};
// Used in both directions: mode_name writes the word, task_from_words looks it up. A mode with no
// entry here goes out as "mode=?", which the parser rejects.
constexpr ModeName kModeNames[] = {
    {TaskMode::round_trip, "round_trip"}, {TaskMode::bulk_read, "bulk_read"},
    {TaskMode::bulk_write, "bulk_write"}, {TaskMode::busy, "busy"},
    {TaskMode::growth, "growth"},     {TaskMode::idle, "idle"},
    {TaskMode::service, "service"},   {TaskMode::wait_forever, "wait_forever"},
    {TaskMode::hammer, "hammer"},
};

const char* mode_name(TaskMode mode) {
  for (const ModeName& m : kModeNames)
    if (m.mode == mode) return m.name;
  return "?";
}

void sleep_us(std::int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Writes the values with no header or count, so the reader has to know the layout from the mode.
// An empty vector leaves an empty file and still succeeds.
bool save(const std::string& path, const std::vector<std::int64_t>& values) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(values.data(), sizeof(std::int64_t), values.size(), f) == values.size();
  // fclose comes first in the condition so that the file is closed even after a short write; its
  // result counts because buffered data may reach the file only then.
  return std::fclose(f) == 0 && ok;
}

// The console pseudo-handle of standard output: the smallest request there is.
bool one_call() { return qv_isatty(1) >= 0; }

// Each sample is the batch's total divided by its size in whole nanoseconds: 100 calls in 123456
// ns give 1234. batch must not be zero; task_from_words ensures that, a caller filling the task
// directly has to do so itself.
int round_trip(const DspTask& task) {
  std::vector<std::int64_t> samples;
  samples.reserve(static_cast<std::size_t>(task.count));
  for (int i = 0; i < 2000 && task.gap_us == 0; ++i) one_call();  // warm caches and spins
  for (std::int64_t i = 0; i < task.count; ++i) {
    // The sleep ends before t0 is read, so the idle time affects the call but is not counted in
    // it.
    if (task.gap_us > 0) sleep_us(task.gap_us);
    std::int64_t t0 = monotonic_ns();
    for (std::int64_t j = 0; j < task.batch; ++j) one_call();
    samples.push_back((monotonic_ns() - t0) / task.batch);
  }
  return save(task.out, samples) ? 0 : 1;
}

// HC_READ / HC_WRITE straight into board memory (the runtime's zero-copy case)
// and the host's own pread / pwrite of the same bytes between the same file and
// the same memory, in turns: a turn moves kBulkTurn pieces of the file in order
// with hostcalls, as a program streams a file, then the same pieces with the
// host's calls. Each side runs as a stream, so that neither pays for the other
// (a pread of a megabyte after each request left the server threads asleep at
// the next one, and the buffer's lines in another processor's cache); the
// turns keep both sides in the same stretch of time. The file holds kBulkTurn
// pieces.
int bulk(const DspTask& task, bool reading) {
  // A transfer's result is compared as a signed 32-bit number, so size has to fit in one.
  auto size = static_cast<std::uint32_t>(task.size);
  auto* buffer = static_cast<char*>(qv_malloc(size));
  if (buffer == nullptr) return 2;
  std::memset(buffer, 'b', size);
  int fd = qv_open(task.path.c_str(), QV_O_RDWR | QV_O_BINARY, 0);
  int host_fd = ::open(task.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || host_fd < 0) return 3;
  std::vector<std::int64_t> samples;
  std::int64_t hostcall[kBulkTurn], direct[kBulkTurn];
  // The first turn touches the pages.
  for (std::int64_t done = -kBulkTurn; done < task.count; done += kBulkTurn) {
    // Hostcalls advance the position of fd, so every turn rewinds it. The host side has its own
    // descriptor and passes explicit offsets, and so neither side moves the other's position.
    if (qv_lseek(fd, 0, QV_SEEK_SET) != 0) return 4;
    for (std::int64_t& t : hostcall) {
      std::int64_t t0 = monotonic_ns();
      std::int32_t n = reading ? qv_read(fd, buffer, size) : qv_write(fd, buffer, size);
      t = monotonic_ns() - t0;
      if (n != static_cast<std::int32_t>(size)) return 5;
    }
    for (std::int64_t j = 0; j < kBulkTurn; ++j) {
      // The range that hostcall j of this turn moved: with pieces of 65536 bytes, j = 3 starts at
      // 196608.
      const off_t at = static_cast<off_t>(j) * size;
      std::int64_t t0 = monotonic_ns();
      ssize_t m = reading ? ::pread(host_fd, buffer, size, at) : ::pwrite(host_fd, buffer, size, at);
      direct[j] = monotonic_ns() - t0;
      if (m != static_cast<ssize_t>(size)) return 5;
    }
    // Drops the turn at done = -8 and cuts the last one at count. With count = 20 the turns start
    // at -8, 0, 8 and 16, and the last adds only pieces 0 to 3: 20 pairs, 40 values, hostcall
    // first in each pair.
    for (std::int64_t j = 0; j < kBulkTurn && done >= 0 && done + j < task.count; ++j) {
      samples.push_back(hostcall[j]);
      samples.push_back(direct[j]);
    }
  }
  ::close(host_fd);
  qv_close(fd);
  qv_free(buffer);
  return save(task.out, samples) ? 0 : 1;
}

// start_ns is an absolute time, so programs in several threads or processes can begin together.
// The end is derived from it as well, not from the arrival here: a program that comes late gets a
// shorter window.
int busy(const DspTask& task) {
  while (monotonic_ns() < task.start_ns) sleep_us(100);
  const std::int64_t end = task.start_ns + task.duration_ms * 1000000;
  std::int64_t count = 0;
  while (monotonic_ns() < end) {
    // Reading the clock once per 16 calls keeps its cost small in the count. The count is thus a
    // multiple of 16, and the last group may finish after the end.
    for (int j = 0; j < 16; ++j) one_call();
    count += 16;
  }
  return save(task.out, {count}) ? 0 : 1;
}

// The first tenth lets one-time allocations happen before the first reading; count = 1000000 means
// 100000 such calls. resident_bytes covers the whole process, so whatever else runs in it during
// the calls shows up too.
int growth(const DspTask& task) {
  for (std::int64_t i = 0; i < task.count / 10; ++i)
    if (!one_call()) return 1;
  std::int64_t before = resident_bytes();
  for (std::int64_t i = 0; i < task.count; ++i)
    if (!one_call()) return 1;
  return save(task.out, {before, resident_bytes()}) ? 0 : 1;
}

int idle(const DspTask& task) {
  one_call();
  sleep_us(task.duration_ms * 1000);
  return 0;
}

// Saves no results; the exit code only tells whether each call gave the expected answer. The file
// is opened just for the two calls that use it, and fd stays -1 for the others.
int service(const DspTask& task) {
  int fd = -1;
  if (task.call == ServiceCall::lseek || task.call == ServiceCall::write64) {
    fd = qv_open(task.path.c_str(), QV_O_RDWR | QV_O_BINARY | QV_O_APPEND, 0);
    if (fd < 0) return 3;
  }
  char bytes[kServiceWriteSize];
  std::memset(bytes, 's', sizeof bytes);
  for (std::int64_t i = 0; i < task.count; ++i) {
    bool ok = true;
    switch (task.call) {
      case ServiceCall::isatty: ok = qv_isatty(1) == 1; break;
      case ServiceCall::time: ok = qv_time(nullptr) > 0; break;
      case ServiceCall::lseek: ok = qv_lseek(fd, 0, QV_SEEK_SET) == 0; break;
      case ServiceCall::write64: ok = qv_write(fd, bytes, sizeof bytes) == kServiceWriteSize; break;
    }
    if (!ok) return 4;
  }
  if (fd >= 0) qv_close(fd);
  return 0;
}

// A wait that only its node's removal ends.
int wait_forever(const DspTask&) {
  // About 68 years, so the time-out does not end the wait in practice.
  QvTimeval forever{INT32_MAX, 0};
  return qv_select(0, nullptr, nullptr, nullptr, &forever) == 0 ? 0 : 1;
}

// Shared by hammer and its second thread. It lives on hammer's stack and points into the block, so
// the thread has to be joined before either goes away.
struct Hammered {
  std::uint8_t* opcode_word;
  bool big;
  std::atomic<bool> on{true};
};

// The values run from 0x10000 to 0x1FFFF and then start again. volatile keeps the compiler from
// dropping or merging the stores; relaxed order is enough for the flag, as it publishes no other
// data.
void* hammer_opcode(void* argument) {
  auto& h = *static_cast<Hammered*>(argument);
  auto* word = reinterpret_cast<volatile std::uint32_t*>(h.opcode_word);
  for (std::uint32_t i = 0; h.on.load(std::memory_order_relaxed); ++i) {
    *word = qvdsp::abi::board_order(0x10000u + (i & 0xFFFFu), h.big);  // never an opcode the host serves
  }
  return nullptr;
}

// Builds the request block by hand and sends it through the port itself, so that the other thread
// can change the opcode word while a request is under way. A failed send or wait only leaves the
// loop: the thread still has to be stopped and the block freed.
int hammer(const DspTask& task) {
  namespace abi = qvdsp::abi;
  constexpr std::uint32_t kTime = 11;
  qvdsp::Program* program = qvdsp::current_program();
  const bool big = program->big_endian();
  auto* block = static_cast<std::uint8_t*>(qv_malloc(abi::kMinBlockSize));
  if (block == nullptr) return 2;
  std::memset(block, 0, abi::kMinBlockSize);
  const std::uint32_t opcode = abi::board_order(kTime, big);
  std::memcpy(block + abi::kOpcodeOffset, &opcode, sizeof opcode);
  Hammered hammered{block + abi::kOpcodeOffset, big};
  qv_thread_t thread;
  if (qv_thread_create(&thread, hammer_opcode, &hammered) != 0) return 3;
  const std::int64_t t0 = monotonic_ns();
  int answered = 0;
  for (std::int64_t i = 0; i < task.count; ++i) {
    // The state word is set to pending again before each send, since the same block serves all
    // requests.
    const std::uint32_t state = abi::board_order(abi::kStatePending, big);
    std::memcpy(block + abi::kStateOffset, &state, sizeof state);
    // The message's first word is the block's address in board order; the wait below gets the same
    // word.
    const std::uint32_t sent[6] = {abi::board_order(qv_dsp_address(block), big), 0, 0, 0, 0, 0};
    std::uint32_t reply[6];
    if (qvsim_port_send(program->port(), abi::kChannel, sent) != QVSIM_OK) break;
    if (qvsim_port_wait_reply(program->port(), abi::kChannel, sent[0], reply, 10000) != QVSIM_OK) break;
    ++answered;
  }
  const std::int64_t total = monotonic_ns() - t0;
  // Stop, join, then free: until the join returns, the thread may still write into the block.
  hammered.on.store(false);
  qv_thread_join(thread, nullptr);
  qv_free(block);
  if (answered != task.count) return 4;
  return save(task.out, {total}) ? 0 : 1;
}

// Returns the mode's exit code as the program's own; 9 means no task was set or the mode is
// unknown.
int task_main(int, char**) {
  if (t_task == nullptr) return 9;
  const DspTask& task = *t_task;
  switch (task.mode) {
    case TaskMode::round_trip: return round_trip(task);
    case TaskMode::bulk_read: return bulk(task, true);
    case TaskMode::bulk_write: return bulk(task, false);
    case TaskMode::busy: return busy(task);
    case TaskMode::growth: return growth(task);
    case TaskMode::idle: return idle(task);
    case TaskMode::service: return service(task);
    case TaskMode::wait_forever: return wait_forever(task);
    case TaskMode::hammer: return hammer(task);
  }
  return 9;
}

// One descriptor serves all program threads of the process, since what differs between them is in
// t_task.
QvdspProgram g_program = {"crt_bench_task", task_main, nullptr};

}  // namespace

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The second field of statm is the resident size in pages: 500 pages of 4096 bytes give 2048000.
// Returns -1 if the file can't be opened or parsed.
std::int64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE) : -1;
}

// Yields the arguments without a program name. task_from_words starts at argv[1], so whoever
// starts the child has to put a name in front.
std::vector<std::string> task_to_words(const DspTask& t) {
  return {std::string("mode=") + mode_name(t.mode),
          "count=" + std::to_string(t.count),
          "batch=" + std::to_string(t.batch),
          "gap_us=" + std::to_string(t.gap_us),
          "size=" + std::to_string(t.size),
          "start_ns=" + std::to_string(t.start_ns),
          "duration_ms=" + std::to_string(t.duration_ms),
          "call=" + std::to_string(static_cast<int>(t.call)),
          "path=" + t.path,
          "out=" + t.out};
}

// Fields without a word keep their value, and a repeated key takes the last one. On false, earlier
// words have already been stored in the task.
bool task_from_words(int argc, char** argv, DspTask* task) {
  for (int i = 1; i < argc; ++i) {
    // Splits at the first '=', so a value may hold more of them: "path=/tmp/a=b" gives the path
    // "/tmp/a=b".
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) return false;
    std::string key(argv[i], static_cast<std::size_t>(eq - argv[i]));
    std::string value(eq + 1);
    if (key == "mode") {
      bool known = false;
      for (const ModeName& m : kModeNames)
        if (value == m.name) task->mode = m.mode, known = true;
      if (!known) return false;
    } else if (key == "path") {
      task->path = value;
    } else if (key == "out") {
      task->out = value;
    } else {
      std::int64_t n = std::strtoll(value.c_str(), nullptr, 10);
      if (key == "count") task->count = n;
      else if (key == "batch") task->batch = n > 0 ? n : 1;
      else if (key == "gap_us") task->gap_us = n;
      else if (key == "size") task->size = n;
      else if (key == "start_ns") task->start_ns = n;
      else if (key == "duration_ms") task->duration_ms = n;
      else if (key == "call" && n >= 0 && n <= static_cast<int>(ServiceCall::write64))
        task->call = static_cast<ServiceCall>(n);
      else return false;
    }
  }
  return true;
}

// Serves thread programs and the child's main alike. t_task is set before the runtime starts the
// program and cleared after it returns, so no pointer to a finished task stays behind on the
// thread.
std::int32_t task_thread_entry(const QvsimPortConfig* port, void* argument) {
  t_task = static_cast<const DspTask*>(argument);
  std::int32_t code = qvdsp_run(&g_program, port);
  t_task = nullptr;
  return code;
}

}  // namespace bench
