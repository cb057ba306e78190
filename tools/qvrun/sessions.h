// The host side of a qvrun: the library, one session per program, the wait for
// the programs' exits (or deaths, a stop signal, the time-out), the sessions'
// destruction.
#ifndef TOOLS_QVRUN_SESSIONS_H
#define TOOLS_QVRUN_SESSIONS_H

#include "tools/qvrun/options.h"
#include "tools/qvrun/signal_watch.h"

namespace qvrun {

struct SessionsResult {
  int status = 0;             // qvrun's exit status
  bool all_ended = true;      // false when a thread program could not be stopped
};

// Runs every program of `options` on the configured boards, from
// options.first_dsp and options.first_node on, and reports what qvrun has to
// say on standard error.
SessionsResult run_sessions(const Options& options, SignalWatch& signals);

}  // namespace qvrun

#endif
