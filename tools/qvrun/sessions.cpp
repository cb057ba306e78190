// Every program is started held, then its session is created, which lets it go
// (the start event). The wait watches the exit events, the simulator's view of
// each program (a crash reports nothing) and the stop signals. Sessions are
// destroyed once every program has ended or been stopped, so that what qvrun
// says about the runs comes after the programs' own output.
#include "tools/qvrun/sessions.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "include/cruntime.h"
#include "sim/qvsim.h"
#include "tools/qvrun/boards.h"
#include "tools/qvrun/host_os.h"
#include "tools/qvrun/observation.h"
#include "tools/qvrun/outcome.h"

namespace qvrun {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollStep{50};        // how soon a crash is seen
constexpr std::chrono::seconds kEndAfterExitReport{10};   // a program that reported its exit but runs on
constexpr std::int32_t kStopWaitMs = 5000;                // for a program to end once stopped

struct Session {
  ProgramRun run;
  const ProgramRequest* request = nullptr;
  os::Handle exit_event = os::kNoHandle;
  os::Handle input = os::kNoHandle;  // the session's standard input
  bool own_input = false;            // opened here (empty input), closed here
  bool started = false;
  CrtSession* crt = nullptr;
  bool exit_signalled = false;
  Clock::time_point signalled_at{};
};

enum class Stop { none, interrupted, timed_out };

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

class Runner {
 public:
  Runner(const Options& options, SignalWatch& signals)
      : options_(options),
        signals_(signals),
        // Redirected output stays the programs' own: the exit message then goes
        // to standard error, written here, instead of standard output.
        exit_message_to_error_((options.session_options & CRT_OPT_QUIET_EXIT) == 0 &&
                               !os::is_terminal(os::standard_output())) {}
  ~Runner() {
    for (Session& s : sessions_) {
      os::exit_event_close(s.exit_event);
      if (s.own_input) os::close_input(s.input);
    }
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  SessionsResult run() {
    SessionsResult result;
    if (cruntimeInit() != 1) {
      say("qvrun: the library did not start (cruntimeInit failed)");
      result.status = kStatusFailed;
      return result;
    }
    if (!create_all()) {
      stop_all();
      result.status = start_failure_;
    } else {
      wait_all();
      if (stop_ != Stop::none) stop_all();
    }
    destroy_all();
    cruntimeExit();
    return finish(result);
  }

 private:
  bool create_all() {
    sessions_.resize(options_.programs.size());
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      Session& s = sessions_[i];
      s.request = &options_.programs[i];
      s.run.name = s.request->program;
      s.run.dsp = options_.first_dsp + static_cast<std::int32_t>(i);
      s.run.node = options_.first_node + static_cast<std::int32_t>(i);
      if (!create(s, i == 0)) return false;
    }
    return true;
  }

  bool create(Session& s, bool first) {
    s.exit_event = os::exit_event_create();
    s.input = first ? os::standard_input() : os::open_empty_input();
    s.own_input = !first && s.input != os::kNoHandle;
    if (s.exit_event == os::kNoHandle || s.input == os::kNoHandle) {
      say("qvrun: out of descriptors");
      return false;
    }
    int status = start_program(options_, *s.request, s.run.dsp);
    if (status != QVSIM_OK) {
      say("qvrun: cannot start " + s.run.name + " on DSP " + std::to_string(s.run.dsp) + ": " +
          describe_qvsim_status(status));
      // The file may have gone or changed since it was checked.
      start_failure_ = status == QVSIM_E_NOT_FOUND        ? kStatusNotFound
                       : status == QVSIM_E_NOT_EXECUTABLE ? kStatusCannotRun
                                                          : kStatusFailed;
      return false;
    }
    s.started = true;

    std::vector<std::string> strings{s.request->program};
    strings.insert(strings.end(), s.request->arguments.begin(), s.request->arguments.end());
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    CrtSessionParams params{};
    params.options = options_.session_options | CRT_OPT_EXIT_EVENT | (exit_message_to_error_ ? CRT_OPT_QUIET_EXIT : 0);
    params.host_stdin = s.input;
    params.host_stdout = os::standard_output();
    params.host_stderr = os::standard_error();
    params.console_lines = options_.console_lines;
    params.exit_event = s.exit_event;
    params.node_number = s.run.node;
    if (cruntimeCreate(s.run.dsp, static_cast<std::int32_t>(strings.size()), argv.data(), &params, &s.crt) != 1) {
      s.crt = nullptr;
      say("qvrun: the library refused the session of " + s.run.name + " on DSP " + std::to_string(s.run.dsp) +
          ", node " + std::to_string(s.run.node) + " (cruntimeCreate failed)");
      return false;
    }
    return true;
  }

  // Until every program has ended, a stop signal arrives or the time runs out.
  void wait_all() {
    std::optional<Clock::time_point> deadline;
    if (options_.timeout_seconds) deadline = Clock::now() + std::chrono::seconds(*options_.timeout_seconds);
    for (;;) {
      poll_step(deadline);
      if (stop_ != Stop::none) return;
      bool all_ended = true;
      for (Session& s : sessions_) {
        if (!s.run.ended && qvsim_wait(s.run.dsp, 0, &s.run.end) == QVSIM_OK) s.run.ended = true;
        if (!s.run.ended && s.exit_signalled && Clock::now() - s.signalled_at > kEndAfterExitReport) {
          // It has reported its exit; what it still does cannot matter.
          qvsim_kill(s.run.dsp);
          s.run.stopped = true;
        }
        all_ended = all_ended && s.run.ended;
      }
      if (all_ended) return;
      if (deadline && Clock::now() >= *deadline) {
        stop_ = Stop::timed_out;
        return;
      }
    }
  }

  void poll_step(const std::optional<Clock::time_point>& deadline) {
    std::vector<os::Handle> events;
    std::vector<Session*> owners;
    for (Session& s : sessions_) {
      if (s.exit_signalled) continue;
      events.push_back(s.exit_event);
      owners.push_back(&s);
    }
    auto step = kPollStep;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left < step) step = left < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : left;
    }
    std::vector<bool> fired;
    if (int signal = os::wait_step(signals_, events, static_cast<int>(step.count()), &fired); signal != 0) {
      stop_ = Stop::interrupted;
      stop_signal_ = signal;
      return;
    }
    for (std::size_t i = 0; i < fired.size(); ++i) {
      if (!fired[i]) continue;
      owners[i]->exit_signalled = true;
      owners[i]->signalled_at = Clock::now();
    }
  }

  // Kills what still runs and waits, bounded, for it to end.
  void stop_all() {
    for (Session& s : sessions_) {
      if (!s.started || s.run.ended) continue;
      if (qvsim_wait(s.run.dsp, 0, &s.run.end) == QVSIM_OK) {
        s.run.ended = true;
        continue;
      }
      qvsim_kill(s.run.dsp);
      s.run.stopped = true;
    }
    for (Session& s : sessions_) {
      if (s.started && !s.run.ended && qvsim_wait(s.run.dsp, kStopWaitMs, &s.run.end) == QVSIM_OK)
        s.run.ended = true;
    }
  }

  void destroy_all() {
    for (Session& s : sessions_) {
      if (s.crt == nullptr) continue;
      std::int32_t code = -1;
      s.run.reported = cruntimeDestroy(s.crt, &code) == 1;
      s.run.exit_code = code;
      s.crt = nullptr;
      std::uint32_t sent = 0;
      s.run.sent_requests = qvsim_messages_sent(s.run.dsp, &sent) != QVSIM_OK || sent > 0;
      report_statistics(s.run.name, s.run.node);
    }
  }

  SessionsResult finish(SessionsResult result) {
    int first_failure = 0;
    for (Session& s : sessions_) {
      if (!s.started) continue;
      if (!s.run.ended) result.all_ended = false;
      // Ctrl-C at a terminal reaches the child programs too: that is the stop, not a crash.
      if (stop_ == Stop::interrupted && s.run.ended && s.run.end.how == QVSIM_END_CRASH &&
          s.run.end.signal == stop_signal_)
        s.run.stopped = true;
      if (exit_message_to_error_ && s.run.reported)
        std::fprintf(stderr, "CRunTime : Quarvis # %d Program Exit Code [%x]\n", static_cast<int>(s.run.node),
                     static_cast<unsigned>(s.run.exit_code));
      std::string message;
      int status = status_of_run(s.run, &message);
      if (!message.empty()) say(message);
      if (first_failure == 0) first_failure = status;
    }
    if (stop_ == Stop::interrupted) {
      say("qvrun: interrupted by " + signal_name(stop_signal_) + "; the DSP programs were stopped");
      result.status = kStatusSignalBase + stop_signal_;
    } else if (stop_ == Stop::timed_out) {
      say("qvrun: timed out after " + std::to_string(*options_.timeout_seconds) +
          " s; the DSP programs were stopped");
      result.status = kStatusTimedOut;
    } else if (result.status == 0) {
      result.status = first_failure;
    }
    return result;
  }

  const Options& options_;
  SignalWatch& signals_;
  std::vector<Session> sessions_;
  const bool exit_message_to_error_;
  Stop stop_ = Stop::none;
  int stop_signal_ = 0;
  int start_failure_ = kStatusFailed;
};

}  // namespace

SessionsResult run_sessions(const Options& options, SignalWatch& signals) {
  Runner runner(options, signals);
  return runner.run();
}

}  // namespace qvrun
