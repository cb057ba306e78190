// ExitCodeFunc: the DSP program's exit report.
#include "platform/event.h"
#include "session/host_io_callbacks.h"
#include "session/library_state.h"
#include "session/session_table.h"
#include "session/trace.h"

extern "C" std::int32_t ExitCodeFunc(std::int32_t NodeID, std::int32_t ExitCode) {
  if (session::tracing()) {
    session::CrtTrace("[ExitCodeFunc|ExitCode:%x|NodeID:%x]", static_cast<unsigned>(ExitCode),
                      static_cast<unsigned>(NodeID));
  }
  session::SessionRef s = session::acquire_session(static_cast<std::uint32_t>(NodeID));
  if (!s) return 0;
  // Message, then the flags, then the events: whoever wakes on an event finds the
  // message written and the exit state final.
  if (!(s->crt.options & CRT_OPT_QUIET_EXIT)) {
    session::CrtConsolePrint(s->crt.host_stdout, "\r\nCRunTime : Quarvis # %d Program Exit Code [%x]\n", NodeID,
                             static_cast<unsigned>(ExitCode));
  }
  session::session_report_exit(*s, ExitCode);
  if (s->crt.options & CRT_OPT_EXIT_EVENT) session::session_signal_exit_event(*s);
  if (s->crt.done_event != platform::kInvalidEvent) platform::event_signal(s->crt.done_event);
  return 0;
}
