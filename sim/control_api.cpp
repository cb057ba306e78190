// The simulator's control API (qvsim.h).
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "sim/config.h"
#include "sim/program_run.h"
#include "sim/qvsim.h"
#include "sim/c_entry.h"
#include "sim/simulator.h"

using qvsim::Board;
using qvsim::Run;
using qvsim::Simulator;
using qvsim::guarded;

namespace {

// Null options are valid and stand for no hold, as params_for reads them. The range test relies on
// the hold values being consecutive from the first to the last.
bool valid_hold(const QvsimStartOptions* options) {
  if (options == nullptr) return true;
  return options->hold >= QVSIM_HOLD_NONE && options->hold <= QVSIM_HOLD_UNTIL_START_EVENT;
}

// Call only after valid_hold has accepted the options. The board goes in as a plain pointer; the
// callers hold a shared pointer to it across the start.
Run::Params params_for(Board* board, const QvsimStartOptions* options) {
  return Run::Params{board, &Simulator::instance().faults(), options == nullptr ? QVSIM_HOLD_NONE : options->hold};
}

// Runs `body` with the board's current run; QVSIM_E_NO_PROGRAM when there is none.
template <class Body>
int32_t with_run(int32_t board_number, Body body) {
  return guarded([&]() -> int32_t {
    // Both shared pointers live until `body` returns, so a run that another thread replaces
    // meanwhile is not destroyed under a call still using it, such as a long wait.
    std::shared_ptr<Board> board = Simulator::instance().board(board_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    std::shared_ptr<Run> run = board->run();
    if (run == nullptr) return QVSIM_E_NO_PROGRAM;
    return body(*run);
  });
}

}  // namespace

extern "C" {

QVSIM_API int32_t qvsim_config_from_environment(QvsimConfig* config, char* message, uint32_t size) {
  return guarded([&]() -> int32_t {
    if (config == nullptr) return QVSIM_E_INVALID;
    std::string why;
    // Overwrites the caller's config even on failure: it then holds the defaults plus whatever was
    // applied before the bad value.
    bool ok = qvsim::config_from_environment(config, &why);
    if (message != nullptr && size > 0) {
      // strncpy leaves the text unterminated when it is cut, hence the explicit zero. With size 8,
      // at most 7 characters arrive; on success the message becomes an empty string.
      std::strncpy(message, why.c_str(), size - 1);
      message[size - 1] = '\0';
    }
    return ok ? QVSIM_OK : QVSIM_E_CONFIG;
  });
}

QVSIM_API int32_t qvsim_configure(const QvsimConfig* config) {
  return guarded([&]() -> int32_t {
    if (config == nullptr) return QVSIM_E_INVALID;
    return Simulator::instance().configure(*config);
  });
}

QVSIM_API int32_t qvsim_board_config(int32_t board_number, QvsimBoardConfig* config) {
  return guarded([&]() -> int32_t {
    if (config == nullptr) return QVSIM_E_INVALID;
    std::shared_ptr<Board> board = Simulator::instance().board(board_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    *config = board->config();
    return QVSIM_OK;
  });
}

QVSIM_API void qvsim_reset(void) {
  // The body returns a status only because guarded needs one; it is dropped here, so a failure
  // inside is not reported to the caller.
  guarded([] {
    Simulator::instance().reset();
    return QVSIM_OK;
  });
}

QVSIM_API int32_t qvsim_start_thread(int32_t board_number, QvsimEntry entry, void* argument,
                                     const QvsimStartOptions* options) {
  return guarded([&]() -> int32_t {
    if (entry == nullptr || !valid_hold(options)) return QVSIM_E_INVALID;
    std::shared_ptr<Board> board = Simulator::instance().board(board_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    // The launch is passed as a function because the board decides whether it may run: a program
    // still running must refuse the start before a new thread is made.
    return board->start([&](std::shared_ptr<Run>* run) {
      return Run::start_thread(params_for(board.get(), options), entry, argument, run);
    });
  });
}

QVSIM_API int32_t qvsim_start_process(int32_t board_number, const char* path, const char* const* argv,
                                      const QvsimStartOptions* options) {
  return guarded([&]() -> int32_t {
    // Only a missing or empty path is refused here. Whether the file exists and can be run shows
    // up in the launch, whose status comes from the start.
    if (path == nullptr || *path == '\0' || !valid_hold(options)) return QVSIM_E_INVALID;
    std::shared_ptr<Board> board = Simulator::instance().board(board_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    return board->start([&](std::shared_ptr<Run>* run) {
      return Run::start_process(params_for(board.get(), options), path, argv, run);
    });
  });
}

QVSIM_API int32_t qvsim_messages_sent(int32_t board_number, uint32_t* count) {
  return guarded([&]() -> int32_t {
    if (count == nullptr) return QVSIM_E_INVALID;
    std::shared_ptr<Board> board = Simulator::instance().board(board_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    // Separates a board without a program from one whose program has sent nothing yet, which a
    // count of 0 alone could not tell apart.
    if (board->run() == nullptr) return QVSIM_E_NO_PROGRAM;
    *count = board->messages_sent();
    return QVSIM_OK;
  });
}

QVSIM_API int32_t qvsim_go(int32_t board_number) {
  return with_run(board_number, [](Run& run) { return run.go(); });
}

QVSIM_API int32_t qvsim_wait(int32_t board_number, int32_t timeout_ms, QvsimEnd* end) {
  // The wait blocks on the run itself, with no lock taken in this function, so a kill from another
  // thread can reach the same run meanwhile.
  return with_run(board_number, [&](Run& run) { return run.wait(timeout_ms, end); });
}

QVSIM_API int32_t qvsim_kill(int32_t board_number) {
  return with_run(board_number, [](Run& run) { return run.kill(); });
}

QVSIM_API int32_t qvsim_fault_set(int32_t board, int32_t fault, int32_t count) {
  // No board is looked up: a fault may be set for a board number that is not configured yet, and
  // -1 selects the counter shared by all boards.
  return guarded([&] { return Simulator::instance().faults().set(board, fault, count); });
}

QVSIM_API void qvsim_fault_clear(void) {
  guarded([] {
    Simulator::instance().faults().clear();
    return QVSIM_OK;
  });
}

}  // extern "C"
