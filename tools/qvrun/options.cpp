// Options come before the first program; getopt stops there, so the program's
// own options reach it untouched. A lone ":" starts the next program.
#include "tools/qvrun/options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>

#include "include/cruntime.h"

namespace qvrun {
namespace {

// Also the upper limit of --copies, since each copy takes a node of its own.
constexpr std::int32_t kMaxNodes = 32;
constexpr std::int32_t kMaxBoards = 64;  // the simulator's QVSIM_MAX_BOARDS
constexpr std::uint64_t kPage = 4096;
// 1 GiB. It bounds the number before a suffix is applied as well as the final size.
constexpr std::uint64_t kMaxMemory = 1ull << 30;
constexpr const char* kProgramSeparator = ":";

// The codes start at 1000, above every character, so they cannot collide with the short option
// letters or with the '?' and ':' that getopt_long returns into the same switch.
enum LongOnly {
  kNode = 1000,
  kThread,
  kList,
  kTimeout,
  kConsole,
  kConsoleLines,
  kNoConsoleIo,
  kTraceFile,
  kVersion,
  kRoot,
  kReadOnly,
  kNetwork,
  kPrivateEnv,
  kSandbox,
  kTraceJson,
  kStats,
  kStatsJson,
  kTimeline,
};

// An option with a short form returns that letter, so both spellings reach one case in
// Parser::option. A new entry needs a case there too, or it is reported as unknown. The entry of
// nulls ends the table for getopt_long.
const option kLongOptions[] = {
    {"dsp", required_argument, nullptr, 'd'},
    {"node", required_argument, nullptr, kNode},
    {"big-endian", no_argument, nullptr, 'b'},
    {"little-endian", no_argument, nullptr, 'l'},
    {"memory", required_argument, nullptr, 'm'},
    {"copies", required_argument, nullptr, 'n'},
    {"thread", no_argument, nullptr, kThread},
    {"list", no_argument, nullptr, kList},
    {"timeout", required_argument, nullptr, kTimeout},
    {"console", no_argument, nullptr, kConsole},
    {"console-lines", required_argument, nullptr, kConsoleLines},
    {"no-console-io", no_argument, nullptr, kNoConsoleIo},
    {"quiet-exit", no_argument, nullptr, 'q'},
    {"settings", required_argument, nullptr, 's'},
    {"trace", optional_argument, nullptr, 't'},
    {"trace-file", required_argument, nullptr, kTraceFile},
    {"root", required_argument, nullptr, kRoot},
    {"read-only", no_argument, nullptr, kReadOnly},
    {"network", required_argument, nullptr, kNetwork},
    {"private-env", no_argument, nullptr, kPrivateEnv},
    {"sandbox", required_argument, nullptr, kSandbox},
    {"trace-json", required_argument, nullptr, kTraceJson},
    {"stats", no_argument, nullptr, kStats},
    {"stats-json", required_argument, nullptr, kStatsJson},
    {"timeline", required_argument, nullptr, kTimeline},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// '+': stop at the first program; ':': report a missing argument as ':'.
constexpr const char* kShortOptions = "+:d:blm:n:qs:th";

// The limits and defaults in this text are written out by hand: a change to kMaxNodes, the memory
// limits or the network modes has to be repeated here.
const char kUsage[] =
    "Usage: qvrun [options] PROGRAM [ARGS...] [: PROGRAM [ARGS...]]...\n"
    "\n"
    "Runs DSP programs on simulated Quarvis boards through libcruntime and exits\n"
    "with the program's exit code. PROGRAM is the path of a DSP program built with\n"
    "qvdsp_add_program; with --thread it names a program built into qvrun.\n"
    "Several programs, separated by ':', run at once on consecutive DSPs and nodes.\n"
    "\n"
    "Boards:\n"
    "  -d, --dsp N            first DSP number (default 0)\n"
    "      --node N           first node number, 0 to 31 (default 0)\n"
    "  -b, --big-endian       big-endian boards\n"
    "  -l, --little-endian    little-endian boards\n"
    "  -m, --memory SIZE      memory per board, bytes or with K, M, G (default 16M)\n"
    "  -n, --copies N         run N copies of each program\n"
    "Programs:\n"
    "      --thread           run the programs as threads of qvrun\n"
    "      --list             list the programs built into qvrun\n"
    "      --timeout SECONDS  stop the programs after that long\n"
    "Sessions:\n"
    "      --console          a console of the session's own (if the \"Console\"\n"
    "                         setting is 1)\n"
    "      --console-lines N  an own console of 80 columns by N rows\n"
    "      --no-console-io    the programs read end of input and their console\n"
    "                         output is dropped\n"
    "  -q, --quiet-exit       no exit message\n"
    "Settings and diagnostics:\n"
    "  -s, --settings FILE    the registry file the library reads (default:\n"
    "                         $QVCRT_REGISTRY, else registry.reg in $QVCRT_CONFIG_DIR\n"
    "                         or /etc/qvcrt)\n"
    "  -t, --trace            trace lines of the library and its message server\n"
    "      --trace=WHAT,...   library: as --trace; server: also the message server's\n"
    "                         idle passes and waits; requests: one line per request\n"
    "      --trace-file FILE  diagnostic lines go to FILE instead of standard error\n"
    "      --trace-json FILE  one JSON line per request in FILE\n"
    "      --stats            a table of the requests per program at its end, on\n"
    "                         standard error\n"
    "      --stats-json FILE  the same figures as JSON in FILE\n"
    "      --timeline FILE    the requests as trace events (Perfetto, chrome://tracing)\n"
    "  -h, --help             this text\n"
    "      --version          qvrun's and the library's version\n"
    "Confinement (what the programs may reach on this host):\n"
    "      --root DIR         every path a program names is taken beneath DIR\n"
    "                         (\"/\" is DIR; nothing outside it can be reached)\n"
    "      --read-only        files can be read, never created, changed or removed\n"
    "      --network=MODE     all (default), loopback (127.0.0.0/8 only) or none\n"
    "      --private-env      each program has its own copy of the environment\n"
    "      --sandbox DIR      --root DIR --network=loopback --private-env\n"
    "\n"
    "Byte order: without -b or -l the boards take the order that the settings'\n"
    "\"DefaultEndianness\" gives the library (1, the default: little-endian; 0:\n"
    "big-endian). With -b or -l the library runs with the matching setting.\n"
    "\n"
    "Standard input goes to the first program; the others read end of input.\n"
    "The exit message goes to standard output when that is a terminal, else to\n"
    "standard error, so that redirected output is the programs' own.\n"
    "\n"
    "Exit status: the program's exit code (255 for one outside 0 to 255); with\n"
    "several programs the first that is not 0. 124: timed out; 125: qvrun failed, or\n"
    "a program ended without reporting an exit code; 126: PROGRAM cannot be run;\n"
    "127: PROGRAM not found; 128+N: a program was terminated by signal N, or qvrun\n"
    "was interrupted by signal N.\n";

// The whole text must be one number: from_chars skips no blanks and takes no plus sign, so " 5",
// "+5" and "5x" are all refused. A number too large for 64 bits comes back as an error instead of
// wrapping. On failure *out keeps its old value.
bool parse_int(const char* text, std::int64_t low, std::int64_t high, std::int64_t* out) {
  std::int64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  if (error != std::errc() || rest != end || rest == text || value < low || value > high) return false;
  *out = value;
  return true;
}

// Bytes, or a number with a binary K, M or G suffix.
bool parse_memory(const char* text, std::uint32_t* out) {
  std::uint64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  // The value is unsigned, so from_chars accepts no minus sign and "-4096" fails here instead of
  // becoming a huge size.
  if (error != std::errc() || rest == text) return false;
  if (rest != end) {
    static const struct {
      char suffix;
      unsigned shift;
    } kSuffixes[] = {{'K', 10}, {'M', 20}, {'G', 30}};
    bool known = false;
    for (const auto& s : kSuffixes) {
      // Lower-case suffixes count too, and the suffix must be the last character, so "16MB" is
      // refused. The limit is tested before the shift because a large number could otherwise lose
      // its high bits and pass as a small size; at most 2^30 shifted by 30 gives 2^60, which fits.
      if ((*rest == s.suffix || *rest == s.suffix + ('a' - 'A')) && rest + 1 == end && value <= kMaxMemory) {
        value <<= s.shift;
        known = true;
      }
    }
    if (!known) return false;
  }
  // "16M" becomes 16 << 20 = 16777216, a whole number of pages, and passes. "6K" becomes 6144,
  // which is not a multiple of 4096, and is refused. "1G" is exactly the limit.
  if (value == 0 || value % kPage != 0 || value > kMaxMemory) return false;
  *out = static_cast<std::uint32_t>(value);
  return true;
}

// Collects the result while parse_command_line feeds it one option at a time, then the program
// list. Its methods return false only after fail() has recorded a usage error, and the scan stops
// there.
struct Parser {
  ParsedCommandLine result;
  // Kept outside Options because programs() uses it up: the final list already holds the copies.
  std::int64_t copies = 1;

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(std::string message) {
    result.request = Request::usage_error;
    result.error = std::move(message);
    return false;
  }

  // The message is built from the same bounds that are tested, so the two agree. `name` is the
  // long spelling without dashes, also when the user wrote the short one.
  bool number_option(const char* name, const char* text, std::int64_t low, std::int64_t high, std::int64_t* out) {
    if (parse_int(text, low, high, out)) return true;
    return fail(std::string("--") + name + " wants a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }

  // --trace, or --trace=library,server,requests in any combination.
  bool trace_option(const char* argument) {
    Options& o = result.options;
    if (argument == nullptr) {
      o.trace = true;
      return true;
    }
    std::string list = argument;
    // The bound is <= so that an empty last piece is looked at too: for "library," the second pass
    // starts at 8, the list's size, finds "" and is refused. For "library" the next start is 8
    // with a size of 7, and the loop ends. "--trace=" with nothing after it fails in the same way.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string what = list.substr(start, end - start);
      if (what == "library") {
        o.trace = true;
      } else if (what == "server") {
        // The server's detail needs the general switch as well: prepare_library_settings writes
        // the tracing hostcomm.ini only when `trace` is set.
        o.trace = o.trace_server = true;
      } else if (what == "requests") {
        o.trace_requests = true;
      } else {
        return fail("--trace= wants library, server or requests (separated by commas), not '" + what + "'");
      }
      start = end + 1;
    }
    return true;
  }

  // Applies one result of getopt_long. `argument` is null for options that take none; `as_written`
  // serves only the messages. Where an option that stores a value is repeated, the last one wins,
  // except for the byte order.
  bool option(int code, const char* argument, const char* as_written) {
    Options& o = result.options;
    std::int64_t n = 0;
    switch (code) {
      case 'd':
        if (!number_option("dsp", argument, 0, kMaxBoards - 1, &n)) return false;
        o.first_dsp = static_cast<std::int32_t>(n);
        return true;
      case kNode:
        if (!number_option("node", argument, 0, kMaxNodes - 1, &n)) return false;
        o.first_node = static_cast<std::int32_t>(n);
        return true;
      case 'b':
      case 'l': {
        ByteOrder order = code == 'b' ? ByteOrder::big : ByteOrder::little;
        // Repeating the same order is harmless; only a contradiction is refused, whichever of the
        // two came first.
        if (o.byte_order && *o.byte_order != order) return fail("--big-endian and --little-endian exclude each other");
        o.byte_order = order;
        return true;
      }
      case 'm': {
        std::uint32_t size = 0;
        if (!parse_memory(argument, &size))
          return fail(std::string("--memory wants a size from 4K to 1G in whole pages of 4096 bytes, not '") +
                      argument + "'");
        o.memory_size = size;
        return true;
      }
      case 'n':
        // The value goes straight into the parser, and programs() reads it after the scan, so
        // --copies applies to every program on the line.
        return number_option("copies", argument, 1, kMaxNodes, &copies);
      case kThread:
        o.threads = true;
        return true;
      // The scan goes on after this, so a wrong option further along still turns the request into
      // a usage error, and a later --help or --version replaces it.
      case kList:
        result.request = Request::list;
        return true;
      case kTimeout:
        // The upper bound is 365 days, 31536000 seconds, which fits the 32-bit field.
        if (!number_option("timeout", argument, 1, 24 * 3600 * 365, &n)) return false;
        o.timeout_seconds = static_cast<std::int32_t>(n);
        return true;
      case kConsole:
        o.session_options |= CRT_OPT_CONSOLE;
        return true;
      case kConsoleLines:
        if (!number_option("console-lines", argument, 1, 0xFFFF, &n)) return false;
        // A size implies the console itself, so --console-lines works without --console.
        o.session_options |= CRT_OPT_CONSOLE | CRT_OPT_CONSOLE_SIZE;
        o.console_lines = static_cast<std::int32_t>(n);
        return true;
      case kNoConsoleIo:
        o.session_options |= CRT_OPT_NO_CONSOLE_IO;
        return true;
      case 'q':
        o.session_options |= CRT_OPT_QUIET_EXIT;
        return true;
      case 's':
        o.settings_file = argument;
        return true;
      case 't':
        return trace_option(argument);
      case kTraceFile:
        o.trace_file = argument;
        return true;
      case kRoot:
        o.policy.root = argument;
        return true;
      case kReadOnly:
        o.policy.read_only = true;
        return true;
      case kNetwork:
        // Checked here so that a misspelled mode is a usage error and never reaches the settings
        // text.
        if (std::strcmp(argument, "all") != 0 && std::strcmp(argument, "loopback") != 0 &&
            std::strcmp(argument, "none") != 0) {
          return fail(std::string("--network wants all, loopback or none, not '") + argument + "'");
        }
        o.policy.network = argument;
        return true;
      case kPrivateEnv:
        o.policy.private_environment = true;
        return true;
      case kSandbox:
        // Sets the same fields as the single options, so order matters: "--sandbox DIR
        // --network=none" ends with none, while the reverse order ends with loopback. A later
        // --root replaces the directory but leaves `sandbox` set, so the new directory is the one
        // made if missing.
        o.policy.root = argument;
        o.policy.network = "loopback";
        o.policy.private_environment = true;
        o.policy.sandbox = true;
        return true;
      case kTraceJson:
        o.trace_json = argument;
        return true;
      case kStats:
        o.stats = true;
        return true;
      case kStatsJson:
        o.stats_json = argument;
        return true;
      case kTimeline:
        o.timeline = argument;
        return true;
      case 'h':
        result.request = Request::help;
        return true;
      case kVersion:
        result.request = Request::version;
        return true;
      // getopt_long returns ':' for a missing argument because kShortOptions has a colon right
      // after its '+'.
      case ':':
        return fail(std::string("option '") + as_written + "' wants an argument");
      // The '?' of getopt_long for an option it does not accept ends up here.
      default:
        return fail(std::string("unknown option '") + as_written + "'");
    }
  }

  // The programs from `first` on: PROGRAM ARGS... [: PROGRAM ARGS...]...
  bool programs(int first, int argc, char** argv) {
    std::vector<ProgramRequest> given;
    // True at the start and after each separator. One flag thus catches a leading ":", two in a
    // row and, after the loop, one at the end.
    bool expect_program = true;
    for (int i = first; i < argc; ++i) {
      if (std::strcmp(argv[i], kProgramSeparator) == 0) {
        if (expect_program) return fail("':' must separate two programs");
        expect_program = true;
      } else if (expect_program) {
        if (argv[i][0] == '\0') return fail("an empty program name");
        given.push_back(ProgramRequest{argv[i], {}});
        expect_program = false;
      } else {
        // Whatever follows the program's name is taken as it stands, dashes included. back() is
        // valid because expect_program becomes false only after a push.
        given.back().arguments.push_back(argv[i]);
      }
    }
    // Tested before the trailing separator, because expect_program is still true when nothing was
    // given and the user would otherwise be told about a ":" never typed.
    if (given.empty()) return fail("no program to run");
    if (expect_program) return fail("':' must separate two programs");
    Options& o = result.options;
    // Copies of one program stay together: "a : b" with two copies becomes a, a, b, b. The
    // position in this list decides the node and the DSP, counted from the first of each.
    for (const ProgramRequest& request : given)
      for (std::int64_t c = 0; c < copies; ++c) o.programs.push_back(request);
    const auto count = static_cast<std::int64_t>(o.programs.size());
    // The sum is one past the last node used: two programs from node 30 give 32 and fit, three
    // give 33 and do not. Copies are already counted.
    if (o.first_node + count > kMaxNodes)
      return fail(std::to_string(count) + " programs from node " + std::to_string(o.first_node) +
                  " do not fit the nodes 0 to 31");
    if (o.first_dsp + count > kMaxBoards)
      return fail(std::to_string(count) + " programs from DSP " + std::to_string(o.first_dsp) +
                  " do not fit the DSPs 0 to 63");
    return true;
  }
};

}  // namespace

// Scans the options, then hands the rest of the line to Parser::programs. Since getopt keeps its
// state in globals, two threads must not call this at once.
ParsedCommandLine parse_command_line(int argc, char** argv) {
  Parser parser;
  // Silences getopt's own messages; the error text goes back to the caller in the result.
  opterr = 0;
  optind = 0;  // a fresh scan, also when called more than once
  for (;;) {
    // Taken before the call because getopt_long moves optind past the word it has finished, and
    // the messages need that word.
    const int index = optind == 0 ? 1 : optind;  // 0 asks getopt to start afresh at 1
    int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    // What the user wrote, for the message: the whole word, or "-x".
    std::string written = index < argc ? argv[index] : "";
    // "--foo=3" is reported as "--foo", without its value.
    if (written.rfind("--", 0) == 0) {
      written = written.substr(0, written.find('='));
    } else if (optopt > 0 && optopt < 128) {
      // In a cluster such as "-qx" only the letter getopt_long stopped at is named, here "-x". The
      // range test above keeps the long-only codes from being cast to a character.
      written = std::string("-") + static_cast<char>(optopt);
    }
    if (!parser.option(code, optarg, written.c_str())) return parser.result;
  }
  // Help, version and list need no program, so whatever follows the options is not looked at.
  if (parser.result.request != Request::run) return parser.result;
  // The return value is not needed: on failure fail() has already put the error into the result.
  parser.programs(optind, argc, argv);
  return parser.result;
}

const char* usage_text() { return kUsage; }

// Joined by the compiler, so CRUNTIME_VERSION_STRING must be a string literal.
const char* version_text() { return "qvrun (cruntime) " CRUNTIME_VERSION_STRING "\n"; }

}  // namespace qvrun
