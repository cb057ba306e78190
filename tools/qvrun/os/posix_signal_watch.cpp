#include "tools/qvrun/signal_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace qvrun {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

SignalWatch::SignalWatch() {
  // A closed output pipe must give the writer an error, not end qvrun before
  // it has destroyed its sessions. Child programs start with every signal at
  // its default (the simulator sees to that).
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set = stop_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  handle_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalWatch::~SignalWatch() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int SignalWatch::take() {
  signalfd_siginfo info{};
  if (handle_ < 0 || ::read(static_cast<int>(handle_), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
    return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace qvrun
