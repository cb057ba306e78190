// The simulated boards of one qvrun and the programs that run on them.
#ifndef TOOLS_QVRUN_BOARDS_H
#define TOOLS_QVRUN_BOARDS_H

#include <string>

#include "sim/qvsim.h"
#include "tools/qvrun/options.h"

namespace qvrun {

// The simulator's configuration from its environment, with at least enough
// boards for the programs, every board of `order` and, when asked, of the
// options' memory size. Warns on standard error when the environment asked for
// another byte order. False with `error` when it cannot be configured.
bool configure_boards(const Options& options, ByteOrder order, std::string* error);

// 0 when every program can be started, else the status to exit with; `error`
// then says why.
int check_programs(const Options& options, std::string* error);

// Starts `request` on `dsp`, held until its session is ready. QVSIM_OK or the
// simulator's status.
int start_program(const Options& options, const ProgramRequest& request, std::int32_t dsp);

// A short text for a simulator status.
const char* describe_qvsim_status(int status);

// The names of the programs built into qvrun, one a line.
std::string built_in_programs();

}  // namespace qvrun

#endif
