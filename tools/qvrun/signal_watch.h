// The signals that stop qvrun (SIGINT, SIGTERM, SIGHUP), taken as readable data
// on a descriptor so that the wait for the programs sees them and qvrun can
// stop the programs and destroy the sessions before it exits. Install before
// any thread starts: threads inherit the blocked set.
#ifndef TOOLS_QVRUN_SIGNAL_WATCH_H
#define TOOLS_QVRUN_SIGNAL_WATCH_H

namespace qvrun {

class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Readable (POLLIN) once a stop signal has arrived.
  int fd() const { return fd_; }
  // The signal that arrived, or 0 when none is waiting.
  int take();

 private:
  int fd_ = -1;
};

}  // namespace qvrun

#endif
