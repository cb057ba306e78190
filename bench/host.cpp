// The library as a host program drives it: the four exports of libcruntime.so
// over the simulated boards, each program started before its session so that
// it waits for the session's start event.
#include "bench/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "include/cruntime.h"
#include "sim/qvsim.h"

namespace bench {
namespace {

int g_console = -1;  // the sessions' standard streams: /dev/null
std::string g_child_path;
// A thread program gets a pointer to its board's slot, not to the caller's task, so the slot must
// stay unchanged until that program has ended: one program per board at a time.
DspTask g_tasks[kBoards];
// Null while a board has no session, which lets program_finish be called even after a start that
// failed early.
CrtSession* g_sessions[kBoards];

// Settings of the benchmark's own: the boards' byte order, no trace, no
// console; diagnostics to a file beside the scratch files.
void write_settings() {
  std::string dir = scratch_path("config");
  ::mkdir(dir.c_str(), 0700);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the library starts.
  std::ofstream(dir + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                       << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n"
                                       << "\"DefaultEndianness\"=dword:00000001\n";
  ::setenv("QVCRT_CONFIG_DIR", dir.c_str(), 1);
  ::setenv("QVCRT_DEBUG_FILE", scratch_path("debug.log").c_str(), 1);
  // Start events of this run apart from any other's.
  ::setenv("QV_EVENT_NAMESPACE", ("crtbench" + std::to_string(::getpid())).c_str(), 1);
}

}  // namespace

const char* party_name(Party party) { return party == Party::thread ? "thread" : "process"; }

// The settings go into the environment before cruntimeInit, since the library reads its switches
// at start-up. The boards are configured first too; if that fails, the library is not started.
bool host_start(const std::string& child_program_path) {
  g_child_path = child_program_path;
  g_console = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  write_settings();
  QvsimConfig config{};
  config.board_count = kBoards;
  for (int b = 0; b < kBoards; ++b) {
    config.board[b] = QvsimBoardConfig{QVSIM_DEFAULT_DSP_ADDRESS, kBoardMemory, QVSIM_LITTLE_ENDIAN};
  }
  if (qvsim_configure(&config) != QVSIM_OK) return false;
  return cruntimeInit() == 1;
}

void host_stop() {
  cruntimeExit();
  qvsim_reset();
  std::error_code ignored;
  std::filesystem::remove_all(scratch_path("."), ignored);
}

// A failure leaves no program behind: if the start fails no session is created, and if the session
// fails the held program is killed and waited for.
bool program_start(int board, const DspTask& task, Party party) {
  g_tasks[board] = task;
  QvsimStartOptions options{};
  options.hold = QVSIM_HOLD_UNTIL_START_EVENT;
  std::int32_t rc;
  if (party == Party::thread) {
    rc = qvsim_start_thread(board, task_thread_entry, &g_tasks[board], &options);
  } else {
    // argv points into the strings of words, so the path is inserted before any pointer is taken;
    // a later insertion could move them.
    std::vector<std::string> words = task_to_words(task);
    words.insert(words.begin(), g_child_path);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    rc = qvsim_start_process(board, g_child_path.c_str(), argv.data(), &options);
  }
  if (rc != QVSIM_OK) return false;
  CrtSessionParams params{};
  params.options = CRT_OPT_QUIET_EXIT;
  params.host_stdin = g_console;
  params.host_stdout = g_console;
  params.host_stderr = g_console;
  params.exit_event = -1;
  params.node_number = board;
  char name[] = "crt_bench_task";
  char* argv[] = {name, nullptr};
  if (cruntimeCreate(board, 1, argv, &params, &g_sessions[board]) != 1) {
    qvsim_kill(board);
    qvsim_wait(board, -1, nullptr);
    return false;
  }
  return true;
}

// An end other than a normal exit also gives -1, as a timeout does. The session is destroyed only
// after the wait for the program, and its slot is cleared so that it cannot be destroyed twice.
int program_finish(int board, int timeout_ms) {
  QvsimEnd end{};
  int code = -1;
  if (qvsim_wait(board, timeout_ms, &end) == QVSIM_OK && end.how == QVSIM_END_EXIT) {
    code = end.exit_code;
  } else {
    qvsim_kill(board);
    qvsim_wait(board, -1, &end);
  }
  if (g_sessions[board] != nullptr) cruntimeDestroy(g_sessions[board], nullptr);
  g_sessions[board] = nullptr;
  return code;
}
// The directory is chosen once and made on first use, so callers need no set-up. In process 1234
// with a writable /dev/shm, "rt" becomes /dev/shm/crt_bench.1234/rt.
std::string scratch_path(const std::string& name) {
  static std::string dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/crt_bench." + std::to_string(::getpid());
  }();
  static std::once_flag once;
  std::call_once(once, [] { ::mkdir(dir.c_str(), 0700); });
  return dir + "/" + name;
}

// A missing file gives an empty vector, and a partial value at the end is dropped: 20 bytes yield
// two values. The file is removed after reading, so a later run under the same name cannot pick up
// old results.
std::vector<std::int64_t> load_results(const std::string& path) {
  std::vector<std::int64_t> values;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return values;
  std::int64_t v;
  while (std::fread(&v, sizeof v, 1, f) == 1) values.push_back(v);
  std::fclose(f);
  std::remove(path.c_str());
  return values;
}

}  // namespace bench
