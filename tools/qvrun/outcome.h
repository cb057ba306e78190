// How a DSP program's run ends up as qvrun's exit status and what qvrun says
// about it.
#ifndef TOOLS_QVRUN_OUTCOME_H
#define TOOLS_QVRUN_OUTCOME_H

#include <cstdint>
#include <string>

#include "sim/qvsim.h"

namespace qvrun {

// qvrun's own statuses, as other wrapper commands (env, timeout) use them.
inline constexpr int kStatusTimedOut = 124;
inline constexpr int kStatusFailed = 125;
inline constexpr int kStatusCannotRun = 126;
inline constexpr int kStatusNotFound = 127;
inline constexpr int kStatusSignalBase = 128;
inline constexpr int kStatusOutOfRange = 255;

struct ProgramRun {
  std::string name;  // as given on the command line
  std::int32_t dsp = 0;
  std::int32_t node = 0;
  bool reported = false;       // the program reported its exit (cruntimeDestroy's result)
  std::int32_t exit_code = -1;  // what it reported
  bool ended = false;          // the simulator saw it end
  QvsimEnd end{};              // how, when ended
  bool stopped = false;        // stopped by qvrun (interrupt, time-out, a hang after its exit) or by the interrupt
  bool sent_requests = true;   // it sent the host at least one message
};

// A reported exit code as a process status: 0 to 255 as they are, anything
// else 255 (so that no failure reads as 0).
int status_of_exit_code(std::int32_t code);

// The status one program's run gives, and a line for standard error when it did
// not end by reporting its exit (empty otherwise, and for programs qvrun stopped).
int status_of_run(const ProgramRun& run, std::string* message);

// "SIGSEGV" for 11; "signal N" for one without a name.
std::string signal_name(int signal);

}  // namespace qvrun

#endif
