// The signals that stop qvrun (SIGINT, SIGTERM, SIGHUP; on Windows the console's
// Ctrl-C, Ctrl-Break and close events), taken as a waitable handle so that the
// wait for the programs sees them and qvrun can stop the programs and destroy
// the sessions before it exits. Install before any thread starts: on Linux
// threads inherit the blocked set.
#ifndef TOOLS_QVRUN_SIGNAL_WATCH_H
#define TOOLS_QVRUN_SIGNAL_WATCH_H

#include <cstdint>

namespace qvrun {

class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  bool ok() const { return handle_ != -1; }
  // Ready to read (a signalfd) or signalled (an event) once a stop signal has arrived.
  std::intptr_t handle() const { return handle_; }
  // The signal that arrived, or 0 when none is waiting.
  int take();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace qvrun

#endif
