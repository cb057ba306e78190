/*
 * Turns the record of one program's run into an exit status and, where needed, a line for standard
 * error. The record's flags are tested in a fixed order and the first match decides. Signal names
 * come from the os layer, with a numbered fallback.
 */
#include "tools/qvrun/outcome.h"

#include "tools/qvrun/host_os.h"

namespace qvrun {
namespace {

std::string where(const ProgramRun& run) {
  return run.name + " (DSP " + std::to_string(run.dsp) + ", node " + std::to_string(run.node) + ")";
}

}  // namespace

int status_of_exit_code(std::int32_t code) { return code >= 0 && code <= 255 ? code : kStatusOutOfRange; }

std::string signal_name(int signal) {
  std::string abbreviation = os::signal_abbreviation(signal);
  return abbreviation.empty() ? "signal " + std::to_string(signal) : abbreviation;
}

int status_of_run(const ProgramRun& run, std::string* message) {
  message->clear();
  // A reported code outranks how the process ended: a program that reported 3 and was then stopped
  // still gives 3, without a message.
  if (run.reported) return status_of_exit_code(run.exit_code);
  if (!run.ended) {
    *message = "qvrun: " + where(run) + " did not stop";
    return kStatusFailed;
  }
  if (run.stopped) return kStatusFailed;  // the overall reason is reported once
  if (run.end.how == QVSIM_END_CRASH) {
    *message = "qvrun: " + where(run) + " terminated by signal " + std::to_string(run.end.signal) + " (" +
               signal_name(run.end.signal) + ")";
    // Signal 11 gives 128 + 11 = 139, as a shell would show it.
    return kStatusSignalBase + run.end.signal;
  }
  if (run.end.how == QVSIM_END_KILLED) {
    *message = "qvrun: " + where(run) + " was killed";
    return kStatusSignalBase + os::kKillSignal;
  }
  if (!run.sent_requests) {
    *message = "qvrun: " + run.name + " did not start the DSP runtime (not built with qvdsp_add_program?)";
    return kStatusFailed;
  }
  *message = "qvrun: " + where(run) + " ended without reporting an exit code (exit status " +
             std::to_string(run.end.exit_code) + ")";
  return kStatusFailed;
}

}  // namespace qvrun
