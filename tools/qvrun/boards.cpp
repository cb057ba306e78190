/*
 * Turns the options of one qvrun into a simulator configuration and launches the programs on it.
 * configure_boards starts from the simulator's environment, raises the board count to fit the
 * request and forces one byte order on all boards before handing the result over. check_programs
 * looks up every request, either in the list of built-in programs or on disk, and start_program
 * uses the same `threads` option to choose between a thread and a process. Errors come back as
 * text or a status; only the byte order warning is printed here.
 */
#include "tools/qvrun/boards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dsp/qvdsp_host.h"
#include "tools/qvrun/host_os.h"
#include "tools/qvrun/outcome.h"

namespace qvrun {
namespace {

std::int32_t qvsim_order(ByteOrder order) { return order == ByteOrder::big ? QVSIM_BIG_ENDIAN : QVSIM_LITTLE_ENDIAN; }

// Whether the environment names a byte order for `board` (the default is not a request).
bool order_asked_for(std::int32_t board) {
  // For board 2 this is QVSIM_BOARD2_BYTE_ORDER. Only the variable's presence counts, not its
  // value.
  const std::string own = "QVSIM_BOARD" + std::to_string(board) + "_BYTE_ORDER";
  return std::getenv("QVSIM_BYTE_ORDER") != nullptr || std::getenv(own.c_str()) != nullptr;
}

bool is_built_in(std::string_view name) {
  for (const QvdspProgram* p = qvdsp_programs(); p != nullptr; p = p->next)
    if (name == p->name) return true;
  return false;
}

}  // namespace

const char* describe_qvsim_status(int status) { return qvsim_status_text(status); }

std::string built_in_programs() {
  std::string names;
  // Each name goes in front of those gathered so far, which reverses the list: c, b, a becomes
  // "a\nb\nc\n". The last name keeps its line end too, and no programs give an empty string.
  for (const QvdspProgram* p = qvdsp_programs(); p != nullptr; p = p->next) names = p->name + ("\n" + names);
  return names;  // oldest first: the order they were linked in
}

bool configure_boards(const Options& options, ByteOrder order, std::string* error) {
  QvsimConfig config{};
  char message[256] = "";
  if (qvsim_config_from_environment(&config, message, sizeof message) != QVSIM_OK) {
    *error = std::string("the simulator's environment: ") + message;
    return false;
  }
  const auto count = static_cast<std::int32_t>(options.programs.size());
  // One past the last DSP used: two programs from DSP 1 need 3 boards, numbered 0 to 2.
  const std::int32_t needed = options.first_dsp + count;
  // The library's node table has a row per DSP: node numbers must lie below
  // the number of boards too.
  config.board_count = std::max({config.board_count, needed, options.first_node + count});
  bool other_order_asked = false;
  for (std::int32_t b = 0; b < config.board_count; ++b) {
    QvsimBoardConfig& board = config.board[b];
    // Must come before the assignment below, which overwrites the order the environment gave.
    // Boards that run none of the programs are changed without a warning.
    if (b >= options.first_dsp && b < needed && board.byte_order != qvsim_order(order) && order_asked_for(b))
      other_order_asked = true;
    board.byte_order = qvsim_order(order);
    if (options.memory_size) board.memory_size = *options.memory_size;
  }
  // One warning, however many boards differ.
  if (other_order_asked)
    std::fprintf(stderr,
                 "qvrun: warning: QVSIM_BYTE_ORDER asks for other boards; they are %s to agree with the library "
                 "(use --big-endian or --little-endian to choose)\n",
                 order == ByteOrder::big ? "big-endian" : "little-endian");
  int status = qvsim_configure(&config);
  if (status != QVSIM_OK) {
    *error = std::string("cannot configure the boards: ") + describe_qvsim_status(status) +
             (status == QVSIM_E_CONFIG ? " (memory size and DSP address must fit below 4 GiB)" : "");
    return false;
  }
  return true;
}

// Stops at the first program that cannot be started. With `threads` only the built-in names count
// and the disk is not looked at; otherwise the name must be an executable file.
int check_programs(const Options& options, std::string* error) {
  for (const ProgramRequest& request : options.programs) {
    const std::string& name = request.program;
    if (options.threads) {
      if (is_built_in(name)) continue;
      // Made into one line for the message: "a\nb\n" becomes "a b ", and the last blank is cut off
      // below.
      std::string known = built_in_programs();
      for (char& c : known)
        if (c == '\n') c = ' ';
      *error = name + ": no program of that name is built into qvrun" +
               (known.empty() ? std::string(" (none is)") : " (built in: " + known.substr(0, known.size() - 1) + ")");
      return kStatusNotFound;
    }
    os::ProgramFile file = os::check_program_file(name);
    if (file == os::ProgramFile::missing) {
      *error = name + ": no such file";
      // The hint is given only for a bare name, since one with a directory part clearly means a
      // file.
      if (!os::has_directory_part(name) && is_built_in(name))
        *error += "; --thread runs the program of that name built into qvrun";
      return kStatusNotFound;
    }
    if (file == os::ProgramFile::not_executable) {
      *error = name + ": not an executable file";
      return kStatusCannotRun;
    }
  }
  return 0;
}

int start_program(const Options& options, const ProgramRequest& request, std::int32_t dsp) {
  QvsimStartOptions start{QVSIM_HOLD_UNTIL_START_EVENT, {}};
  if (options.threads) return qvdsp_start_thread(dsp, request.program.c_str(), &start);
  // The program gets its own name as its only argument; the null ends the list.
  const char* argv[] = {request.program.c_str(), nullptr};
  return qvsim_start_process(dsp, request.program.c_str(), argv, &start);
}

}  // namespace qvrun
