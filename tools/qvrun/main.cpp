// qvrun: runs DSP programs on simulated Quarvis boards through libcruntime, as
// a customer's host program would, and exits with the program's exit code.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/qvsim.h"
#include "tools/qvrun/boards.h"
#include "tools/qvrun/host_os.h"
#include "tools/qvrun/library_settings.h"
#include "tools/qvrun/observation.h"
#include "tools/qvrun/options.h"
#include "tools/qvrun/outcome.h"
#include "tools/qvrun/sessions.h"
#include "tools/qvrun/signal_watch.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "qvrun: %s\n", message.c_str());
  return qvrun::kStatusFailed;
}

// Named events of qvruns side by side must not meet: each gets a namespace of
// its own unless the caller chose one.
void set_event_namespace() {
  const char* given = std::getenv("QV_EVENT_NAMESPACE");
  if (given != nullptr && *given != '\0') return;
  qvrun::os::set_environment("QV_EVENT_NAMESPACE", ("qvrun" + std::to_string(qvrun::os::process_id())).c_str());
}

// A private directory for the settings files the library reads.
struct WorkDirectory {
  std::string path = qvrun::os::make_private_directory();
  ~WorkDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

int run(const qvrun::Options& options) {
  // First of all: every thread started from here on inherits the blocked signals.
  qvrun::SignalWatch signals;
  if (!signals.ok()) return fail("cannot watch for signals");
  set_event_namespace();

  std::string error;
  if (int status = qvrun::check_programs(options, &error); status != 0) {
    std::fprintf(stderr, "qvrun: %s\n", error.c_str());
    return status;
  }
  WorkDirectory work;
  if (work.path.empty()) return fail("cannot make a temporary directory");
  qvrun::PreparedSettings settings;
  if (!qvrun::prepare_library_settings(options, work.path, &settings, &error)) return fail(error);
  if (!qvrun::prepare_observation(options, work.path, &error)) return fail(error);
  if (!settings.note.empty()) std::fprintf(stderr, "qvrun: note: %s\n", settings.note.c_str());
  if (!qvrun::configure_boards(options, settings.board_order, &error)) return fail(error);

  qvrun::SessionsResult result = qvrun::run_sessions(options, signals);
  if (!result.all_ended) {
    // A thread program that ignores its closed link cannot be waited for;
    // leaving the process ends it.
    std::fflush(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(work.path, ignored);
    qvrun::os::exit_at_once(result.status);
  }
  qvsim_reset();
  return result.status;
}

}  // namespace

int main(int argc, char** argv) {
  qvrun::ParsedCommandLine command = qvrun::parse_command_line(argc, argv);
  switch (command.request) {
    case qvrun::Request::help:
      std::fputs(qvrun::usage_text(), stdout);
      return 0;
    case qvrun::Request::version:
      std::fputs(qvrun::version_text(), stdout);
      return 0;
    case qvrun::Request::list: {
      std::string names = qvrun::built_in_programs();
      std::fputs(names.empty() ? "(no programs are built into qvrun)\n" : names.c_str(), stdout);
      return 0;
    }
    case qvrun::Request::usage_error:
      std::fprintf(stderr, "qvrun: %s\nTry 'qvrun --help' for more information.\n", command.error.c_str());
      return qvrun::kStatusFailed;
    case qvrun::Request::run:
      break;
  }
  return run(command.options);
}
