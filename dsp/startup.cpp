// Running a program: wait for go, fetch the arguments, open the standard
// streams, call the program, report its exit code.
#include <cstring>
#include <vector>

#include "dsp/board_buffer.h"
#include "dsp/program.h"

namespace qvdsp {
namespace {

const char* const kStandardStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
constexpr int kStandardFlags[] = {QV_O_RDONLY, QV_O_WRONLY, QV_O_WRONLY};

enum class Arguments { fetched, host_gone };

// The argument strings, fetched into board memory (kept while the program runs)
// and pointed at from `argv`. Whatever the host reports, argv never points past
// the space it was given.
Arguments fetch_arguments(Program& program, std::vector<char*>* argv) {
  QvHostcall size_call{};
  size_call.opcode = QV_HC_ARGSIZE;
  if (qv_hostcall(&size_call) != 0) return Arguments::host_gone;
  if (size_call.state != QV_HC_STATE_DONE) return Arguments::fetched;  // no arguments
  std::uint32_t count = size_call.result;
  std::uint32_t bytes = size_call.arg[0];
  // Each string takes at least its terminator; anything else is not believable.
  if (count == 0 || bytes < count || bytes > qvsim_port_memory_size(program.port()) / 2) {
    return Arguments::fetched;
  }
  auto* text = static_cast<char*>(program.allocate(bytes));
  if (text == nullptr) return Arguments::fetched;
  std::memset(text, 0, bytes);
  QvHostcall copy_call{};
  copy_call.opcode = QV_HC_ARGCOPY;
  copy_call.result = program.dsp_address_of(text);
  if (qv_hostcall(&copy_call) != 0) {
    program.release(text);
    return Arguments::host_gone;
  }
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < count && at < bytes; ++i) {
    std::size_t length = strnlen(text + at, bytes - at);
    if (length == bytes - at) break;  // unterminated: the host wrote less than it said
    argv->push_back(text + at);
    at += static_cast<std::uint32_t>(length) + 1;
  }
  return Arguments::fetched;
}

// Descriptors 0, 1 and 2 stay the standard streams' even when the host refuses
// one: a later open never lands on them.
void open_standard_streams(Program& program) {
  for (int fd = 0; fd < 3; ++fd) {
    if (program.descriptors().reserve() != fd) return;
    open_into(program, fd, kStandardStreams[fd], kStandardFlags[fd], 0);
  }
}

int32_t run_program(const QvdspProgram& program_entry, QvsimPort* port) {
  Program program(port);
  set_current_program(&program);
  std::vector<char*> argv;
  if (fetch_arguments(program, &argv) == Arguments::host_gone) {
    set_current_program(nullptr);
    return QVDSP_EXIT_NO_HOST;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  open_standard_streams(program);
  qv_errno = 0;
  int code = run_main(program_entry.main, argc, argv.data());
  QvHostcall exit_call{};
  exit_call.opcode = QV_HC_EXIT;
  exit_call.result = static_cast<std::uint32_t>(code);
  qv_hostcall(&exit_call);
  set_current_program(nullptr);
  return code;
}

}  // namespace
}  // namespace qvdsp

extern "C" {

int32_t qvdsp_run(const QvdspProgram* program, const QvsimPortConfig* config) {
  if (program == nullptr || program->main == nullptr || config == nullptr) return QVDSP_EXIT_NO_BOARD;
  QvsimPort* port = nullptr;
  if (qvsim_port_open(config, &port) != QVSIM_OK) return QVDSP_EXIT_NO_BOARD;
  int32_t code = QVDSP_EXIT_NO_HOST;
  if (qvsim_port_wait_go(port, -1) == QVSIM_OK) {
    try {
      code = qvdsp::run_program(*program, port);
    } catch (...) {
      // A C++ program's exception must not leave through the simulator's C entry.
      code = QVDSP_EXIT_NO_HOST;
    }
  }
  qvsim_port_close(port);
  return code;
}

int32_t qvdsp_thread_entry(const QvsimPortConfig* port, void* program) {
  return qvdsp_run(static_cast<const QvdspProgram*>(program), port);
}

}  // extern "C"
