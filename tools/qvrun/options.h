// qvrun's command line: what to run, on which boards, with which session
// options and settings.
#ifndef TOOLS_QVRUN_OPTIONS_H
#define TOOLS_QVRUN_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvrun {

enum class ByteOrder { little, big };

// One DSP program and the arguments it gets (its argv[0] is `program`).
struct ProgramRequest {
  std::string program;
  std::vector<std::string> arguments;
};

// The confinement options: what the library's "Policy" settings are to say
// for every node of this run. Unset fields leave the settings' own values.
struct PolicyOptions {
  std::optional<std::string> root;
  bool read_only = false;
  std::optional<std::string> network;  // "all", "loopback" or "none"
  bool private_environment = false;
  bool sandbox = false;  // --sandbox: the root is made if it is missing

  bool any() const { return root || read_only || network || private_environment; }
};

struct Options {
  std::vector<ProgramRequest> programs;  // in command-line order, copies expanded
  std::int32_t first_dsp = 0;
  std::int32_t first_node = 0;
  std::optional<ByteOrder> byte_order;        // unset: the settings' order
  std::optional<std::uint32_t> memory_size;   // unset: the simulator's
  bool threads = false;                       // programs are built-in names
  std::optional<std::int32_t> timeout_seconds;
  std::uint32_t session_options = 0;  // CRT_OPT_* bits besides the exit event
  std::int32_t console_lines = 0;
  std::optional<std::string> settings_file;
  bool trace = false;         // the library's and the message server's trace lines
  bool trace_server = false;  // ... with the message server's idle passes and waits
  bool trace_requests = false;  // a line per request on the debugger output
  std::optional<std::string> trace_file;
  std::optional<std::string> trace_json;  // a JSON line per request in this file
  bool stats = false;                     // a table per program on standard error
  std::optional<std::string> stats_json;
  std::optional<std::string> timeline;
  PolicyOptions policy;
};

enum class Request { run, help, version, list, usage_error };

struct ParsedCommandLine {
  Request request = Request::run;
  Options options;
  std::string error;  // for usage_error: what was wrong, one line
};

ParsedCommandLine parse_command_line(int argc, char** argv);

// The --help text.
const char* usage_text();
// The --version text.
const char* version_text();

}  // namespace qvrun

#endif
