// The library as a host program drives it, over the simulated boards.
#include "bench/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "hostcomm/hostcomm.h"
#include "platform/qvman.h"
#include "rpcserv/callbacks.h"
#include "sim/qvsim.h"

namespace bench {
namespace {

// Console pseudo-handle: node in bits 31..27, kind in 26..24, 0x5A5A5A below.
constexpr std::uint32_t kConsoleMark = 0x5A5A5A;
constexpr std::uint32_t kConsoleMarkMask = 0xFFFFFF;

std::uint32_t console_handle(int node, int kind) {
  return static_cast<std::uint32_t>(node) << 27 | static_cast<std::uint32_t>(kind) << 24 | kConsoleMark;
}
bool is_console(std::uint32_t handle) { return (handle & kConsoleMarkMask) == kConsoleMark; }

int g_console = -1;  // where the programs' consoles go: /dev/null
std::string g_child_path;
DspTask g_tasks[kBoards];
QvmanDspHandle g_dsps[kBoards];

int host_fd(std::uint32_t handle) { return is_console(handle) ? g_console : static_cast<int>(handle); }

// Host I/O as a session would do it: descriptors on the host, the console on
// the session's descriptor.
extern "C" {
std::int32_t open_file(const char* path, std::int32_t flags, std::int32_t mode) {
  int host_flags = (flags & 3) | O_CLOEXEC;
  if (flags & 0x100) host_flags |= O_CREAT;
  if (flags & 0x200) host_flags |= O_TRUNC;
  return ::open(path, host_flags, mode);
}
std::int32_t close_file(std::uint32_t handle) { return is_console(handle) ? 0 : ::close(static_cast<int>(handle)); }
std::int32_t read_file(std::uint32_t handle, void* buffer, std::uint32_t count) {
  return static_cast<std::int32_t>(::read(host_fd(handle), buffer, count));
}
std::int32_t write_file(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  return static_cast<std::int32_t>(::write(host_fd(handle), buffer, count));
}
std::int32_t seek_file(std::uint32_t handle, std::int32_t offset, std::int32_t origin) {
  return static_cast<std::int32_t>(::lseek(host_fd(handle), offset, origin));
}
std::int32_t is_terminal(std::uint32_t handle) { return ::isatty(host_fd(handle)); }
std::int32_t exit_code(std::int32_t, std::int32_t) { return 0; }
}

CrtCallbacks host_callbacks() {
  CrtCallbacks c;
  c.OpenFunc = open_file;
  c.CloseFunc = close_file;
  c.ReadFunc = read_file;
  c.WriteFunc = write_file;
  c.LseekFunc = seek_file;
  c.IsattyFunc = is_terminal;
  c.ExitCodeFunc = exit_code;
  return c;
}

}  // namespace

const char* party_name(Party party) { return party == Party::thread ? "thread" : "process"; }

bool host_start(const std::string& child_program_path) {
  g_child_path = child_program_path;
  g_console = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  QvsimConfig config{};
  config.board_count = kBoards;
  for (int b = 0; b < kBoards; ++b) {
    config.board[b] = QvsimBoardConfig{QVSIM_DEFAULT_DSP_ADDRESS, kBoardMemory, QVSIM_LITTLE_ENDIAN};
  }
  if (qvsim_configure(&config) != QVSIM_OK) return false;
  if (QV1IF_init(host_callbacks(), 1) != 1) return false;
  return QV1IF_start_serving() == 1;
}

void host_stop() {
  QV1IF_term();
  qvsim_reset();
}

bool program_start(int board, const DspTask& task, Party party) {
  g_tasks[board] = task;
  QvsimStartOptions options{};
  options.hold = QVSIM_HOLD_UNTIL_GO;
  std::int32_t rc;
  if (party == Party::thread) {
    rc = qvsim_start_thread(board, task_thread_entry, &g_tasks[board], &options);
  } else {
    std::vector<std::string> words = task_to_words(task);
    words.insert(words.begin(), g_child_path);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    rc = qvsim_start_process(board, g_child_path.c_str(), argv.data(), &options);
  }
  if (rc != QVSIM_OK) return false;
  QvmanDspInfo info{};
  if (qvmanDSPOpen(board, &g_dsps[board]) != 0 || qvmanDSPGetInfo(g_dsps[board], &info) != 0) return false;
  const char* const args[] = {"crt_bench_task"};
  if (QV1IF_add_node_info(board, 1, args, console_handle(board, 0), console_handle(board, 1),
                          console_handle(board, 2), info.host_address, info.dsp_address,
                          info.dsp_address + info.size, board) != 1) {
    return false;
  }
  return qvsim_go(board) == QVSIM_OK;
}

int program_finish(int board, int timeout_ms) {
  QvsimEnd end{};
  int code = -1;
  if (qvsim_wait(board, timeout_ms, &end) == QVSIM_OK && end.how == QVSIM_END_EXIT) {
    code = end.exit_code;
  } else {
    qvsim_kill(board);
    qvsim_wait(board, -1, &end);
  }
  QV1IF_remove_node_info(board);
  qvmanDSPClose(g_dsps[board]);
  return code;
}

std::string scratch_path(const std::string& name) {
  static std::string dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/crt_bench." + std::to_string(::getpid());
  }();
  static std::once_flag once;
  std::call_once(once, [] { ::mkdir(dir.c_str(), 0700); });
  return dir + "/" + name;
}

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
