// What qvrun asks the library to show of the programs' requests: the request
// trace, the statistics and the timeline, passed on as the library's
// environment settings (read once by cruntimeInit).
#ifndef TOOLS_QVRUN_OBSERVATION_H
#define TOOLS_QVRUN_OBSERVATION_H

#include <cstdint>
#include <string>

#include "tools/qvrun/options.h"

namespace qvrun {

// Sets the environment for the options; with --stats the library writes each
// ended session's table into `work_directory`. False with `error` when it cannot.
bool prepare_observation(const Options& options, const std::string& work_directory, std::string* error);

// After a session's cruntimeDestroy: its table on standard error, under a line
// naming the program (only with --stats).
void report_statistics(const std::string& program, std::int32_t node);

}  // namespace qvrun

#endif
