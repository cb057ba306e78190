/*
 * Times the service of a request and turns its outcome into statistics, trace lines and timeline
 * events. serve_observed() picks the path by the switches it is handed: with statistics alone it
 * times and counts, with a trace on it fills a Record before and after the service, and emit()
 * renders that for each output switched on. A Record stays with the serving thread. Threads share
 * the atomic clocks, sequence numbers and switches, and the two files with their node mask, which
 * g_file_mutex guards. node_begins() sets the zero that session times are measured from.
 */
#include "rpcserv/request_observer.h"

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "rpcserv/dsp_error_names.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/opcode_arguments.h"
#include "rpcserv/request.h"
#include "rpcserv/request_stats.h"
#include "rpcserv/text_escape.h"

namespace rpcserv::observe {

std::atomic<std::uint32_t> gSwitches{0};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// The parts that need a full Record; kStats is left out because serve_counted() does without one.
constexpr std::uint32_t kAnyTrace = kTraceText | kTraceJson | kTimeline;
constexpr int kArgumentWords = 6;

// A steady clock, so differences stay right when the system time is changed. Its zero is
// arbitrary, so readings are used only as differences.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clocks: the library's (the timeline's zero) and each node session's.
std::atomic<std::int64_t> g_library_start_ns{0};
std::array<std::atomic<std::int64_t>, kNodeSlots> g_session_start_ns{};
// The last sequence number given out per node. Requests served for statistics alone do not advance
// it.
std::array<std::atomic<std::uint64_t>, kNodeSlots> g_sequence{};

// The files and what the timeline has written; one lock, so that lines of
// different threads never mix and stop() never closes a file under a writer.
std::mutex g_file_mutex;
// Both files belong to this module from start() to stop(); null means that output is off.
std::FILE* g_trace_json = nullptr;
std::FILE* g_timeline = nullptr;
std::uint32_t g_timeline_nodes = 0;  // bit n: node n has a slice

// One argument word as the trace shows it.
struct Argument {
  // The letter from gOpcodeArguments that decides how shown() and json_value() print the word. '-'
  // marks a position that the traces leave out.
  char kind = '-';
  std::uint32_t value = 0;
  bool readable = false;  // strings: the text was inside the window
  bool cut = false;
  std::string text;       // strings: the raw bytes, up to kStringShown
};

struct Record {
  std::int32_t node = 0;
  std::uint64_t sequence = 0;
  // Points at the caller's row, so a Record must not outlive the serve_observed() call that fills
  // it.
  const OpcodeRow* row = nullptr;
  std::array<Argument, kArgumentWords> arguments{};
  int argument_count = 0;
  std::int64_t start_ns = 0;  // since the library's start
  std::int64_t session_ns = 0;  // since the node's session began
  std::int64_t service_ns = 0;
  ResultKind result_kind = ResultKind::status;
  std::int32_t result = 0;
  std::uint32_t error = 0;
};

// A string argument as the service copied it; one the service never copied
// (refused before, or not a string it reads) shows as its address.
void shown_string(const StringsSeen& seen, Argument& argument) {
  // The copy is looked up by the address the DSP passed, so this works only after the service has
  // run with the collector attached.
  const StringsSeen::Seen* copy = seen.find(argument.value);
  if (copy == nullptr) return;
  argument.text.assign(copy->text.data(), copy->length);
  argument.cut = copy->cut;
  argument.readable = true;
}

// Must run before the service: kind 'e' takes its value from the result word, which is read again
// afterwards as the request's result.
void capture_arguments(const Request& request, Record& record) {
  const char* kinds = gOpcodeArguments[record.row->number].kinds;
  int n = 0;
  for (; kinds[n] != '\0' && n < kArgumentWords; ++n) {
    Argument& argument = record.arguments[static_cast<std::size_t>(n)];
    argument.kind = kinds[n];
    if (argument.kind == 'e') {
      argument.value = request.word(BlockWord::result);
      continue;
    }
    // Arguments are numbered from 1, so kinds[0] describes arg(1). An 'e' or '-' still uses up its
    // position: with kinds "d-x", the 'x' is arg(3).
    argument.value = request.arg(n + 1);
  }
  record.argument_count = n;
}

// Declared apart from its definition because gcc does not accept the attribute on a definition; it
// lets the compiler check arguments against the pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[128];
  va_list args;
  va_start(args, pattern);
  const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so the length is clamped to the
  // 127 characters that fit. Text of unbounded length, such as string arguments, must be appended
  // outside this function.
  return n > 0 ? std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1))
               : std::string();
}

struct FlagName {
  std::uint32_t bit;
  const char* name;
};
constexpr std::array kAccessModes{"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
constexpr std::array kOpenFlags{FlagName{0x8, "O_APPEND"}, FlagName{0x200, "O_CREAT"}, FlagName{0x400, "O_TRUNC"},
                                FlagName{0x800, "O_EXCL"}, FlagName{0x10000, "O_BINARY"}};
constexpr std::array kSeekOrigins{"SEEK_SET", "SEEK_CUR", "SEEK_END"};

// Spells out the flags and keeps unknown bits visible. 0x4601 gives O_WRONLY from the low two
// bits, then O_CREAT and O_TRUNC, and the leftover 0x4000 as hex:
// "O_WRONLY|O_CREAT|O_TRUNC|0x4000".
std::string open_flags(std::uint32_t flags) {
  // The low two bits are a number from 0 to 3, not separate flags, so they index the table, whose
  // four entries cover every value.
  std::string text = kAccessModes[flags & 3u];
  std::uint32_t rest = flags & ~3u;
  for (const FlagName& flag : kOpenFlags) {
    if ((rest & flag.bit) == 0) continue;
    text += '|';
    text += flag.name;
    rest &= ~flag.bit;
  }
  if (rest != 0) text += format("|0x%x", rest);
  return text;
}

// The argument's text; strings come quoted and escaped for `form`.
std::string shown(const Argument& a, EscapeForm form) {
  switch (a.kind) {
    case 'd':
    case 'i':
    // The word is stored unsigned; the cast brings the sign back, so 0xFFFFFFFF shows as -1.
    case 'e': return format("%" PRId32, static_cast<std::int32_t>(a.value));
    case 'n': return format("%" PRIu32, a.value);
    case 'x':
    case 'p': return format("0x%08" PRIx32, a.value);
    // Octal with a leading zero, as file modes are usually written: 420 shows as 0644.
    case 'm': return format("%#" PRIo32, a.value);
    case 'o': return open_flags(a.value);
    // An origin beyond the three known ones shows as its plain number.
    case 'w': return a.value < kSeekOrigins.size() ? kSeekOrigins[a.value] : format("%" PRIu32, a.value);
    case 's': {
      // Without a copy there is no text to quote, so the address stands there unquoted.
      if (!a.readable) return a.value == 0 ? std::string("NULL") : format("0x%08" PRIx32, a.value);
      std::string text = "\"";
      append_escaped(text, a.text.data(), a.text.size(), form);
      // The cut mark goes inside the quotes for JSON, since anything after the closing quote would
      // break the syntax. In C text it follows the quote, which sets it apart from dots in the
      // string itself: "abc"... against "abc...".
      if (a.cut && form == EscapeForm::json) text += "...";
      text += '"';
      if (a.cut && form == EscapeForm::c_text) text += "...";
      return text;
    }
    default: return "";
  }
}

// The argument as a JSON string. (Built by appending: gcc 12 warns falsely of
// an overlapping copy in "\"" + std::string once this is inlined.)
std::string json_quoted(const Argument& a) {
  std::string text(1, '"');
  text += shown(a, EscapeForm::json);
  text += '"';
  return text;
}

// In JSON, numbers stay numbers and everything else is a string.
std::string json_value(const Argument& a) {
  switch (a.kind) {
    case 'd':
    case 'i':
    case 'e':
    case 'n': return shown(a, EscapeForm::json);
    case 's':
      // A null pointer becomes JSON's bare null. Any other address is hex, which is no JSON
      // number, so it gets quotes.
      if (!a.readable) return a.value == 0 ? std::string("null") : json_quoted(a);
      // shown() has already put the quotes around a readable string; json_quoted() would add a
      // second pair.
      return shown(a, EscapeForm::json);
    default: return json_quoted(a);
  }
}

// What counts as failure depends on the kind of result: -1 fails as a status, 0 fails as an
// address or handle, and a record goes by the error word alone. A number never fails, whatever its
// value.
bool failed(ResultKind kind, std::int32_t result, std::uint32_t error) {
  switch (kind) {
    case ResultKind::status: return result < 0;
    case ResultKind::address:
    case ResultKind::handle: return result == 0;
    case ResultKind::record: return error != 0;
    case ResultKind::number: return false;
  }
  return false;
}

bool failed(const Record& r) { return failed(r.result_kind, r.result, r.error); }

// The result as the trace shows it: addresses in hex, all else in decimal.
std::string result_text(const Record& r) {
  if (r.result_kind == ResultKind::address || r.result_kind == ResultKind::record) {
    return format("0x%08" PRIx32, static_cast<std::uint32_t>(r.result));
  }
  return format("%" PRId32, r.result);
}

// Builds a line such as: cruntime: node 0 #3 +1500us name("a.txt", O_RDONLY) = -1 ENOENT(2)
// <12.5us>. The error part appears only for failed requests, since the error word says nothing
// about the others here.
std::string text_line(const Record& r) {
  std::string line = format("cruntime: node %d #%" PRIu64 " +%" PRId64 "us %s(", r.node, r.sequence,
                            r.session_ns / 1000, r.row->name);
  bool first = true;
  for (int i = 0; i < r.argument_count; ++i) {
    const Argument& a = r.arguments[static_cast<std::size_t>(i)];
    if (a.kind == '-') continue;
    if (!first) line += ", ";
    line += shown(a, EscapeForm::c_text);
    first = false;
  }
  line += ") = " + result_text(r);
  if (failed(r)) {
    // An error without a known name has an empty one and shows as E? with its number.
    const char* name = dsp_error_name(r.error);
    line += format(" %s(%" PRIu32 ")", *name != '\0' ? name : "E?", r.error);
  }
  line += format(" <%.1fus>\n", static_cast<double>(r.service_ns) / 1e3);
  return line;
}

// In JSON an address is the number it is, without a sign.
std::string json_result(const Record& r) {
  if (r.result_kind == ResultKind::address || r.result_kind == ResultKind::record) {
    // The word is printed unsigned, so address 0x80001000 comes out as 2147487744 and not as a
    // negative number.
    return format("%" PRIu32, static_cast<std::uint32_t>(r.result));
  }
  return format("%" PRId32, r.result);
}

std::string json_arguments(const Record& r) {
  std::string list = "[";
  bool first = true;
  for (int i = 0; i < r.argument_count; ++i) {
    const Argument& a = r.arguments[static_cast<std::size_t>(i)];
    // Left-out positions leave no gap, so an index in this array can be lower than the argument's
    // number.
    if (a.kind == '-') continue;
    if (!first) list += ',';
    list += json_value(a);
    first = false;
  }
  return list + "]";
}

std::string json_line(const Record& r) {
  // Put together from several short pieces because format() cuts at 127 characters; the argument
  // list, which can be long, is joined on directly.
  return format("{\"t_us\":%.3f,\"node\":%d,\"seq\":%" PRIu64 ",\"op\":\"%s\",\"args\":", static_cast<double>(r.session_ns) / 1e3,
                r.node, r.sequence, r.row->name) +
         json_arguments(r) + ",\"result\":" + json_result(r) +
         format(",\"errno\":%" PRIu32 ",\"errname\":\"%s\",\"failed\":%s,\"us\":%.3f}\n", r.error, dsp_error_name(r.error), failed(r) ? "true" : "false",
                static_cast<double>(r.service_ns) / 1e3);
}

const char* family_name(Family family) {
  switch (family) {
    case Family::descriptor: return "descriptor";
    case Family::file_system: return "file_system";
    case Family::directory: return "directory";
    case Family::socket: return "socket";
    case Family::reserved: return "reserved";
  }
  return "";
}

// One complete event ("X") on the node's track.
std::string timeline_event(const Record& r) {
  // Uses the time since the library's start, not the session's, so that the tracks of different
  // nodes share one axis. Trace events take microseconds, hence the division. Each event ends in a
  // comma, which close_timeline() relies on.
  return format("{\"name\":\"%s\",\"cat\":\"%s\",\"ph\":\"X\",\"pid\":1,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f,", r.row->name,
                family_name(r.row->family), r.node, static_cast<double>(r.start_ns) / 1e3,
                static_cast<double>(r.service_ns) / 1e3) +
         format("\"args\":{\"seq\":%" PRIu64 ",\"args\":", r.sequence) + json_arguments(r) +
         ",\"result\":" + json_result(r) +
         format(",\"errno\":%" PRIu32 ",\"errname\":\"%s\",\"failed\":%s}},\n", r.error, dsp_error_name(r.error),
                failed(r) ? "true" : "false");
}

// The caller must hold g_file_mutex.
void write_locked(std::FILE* file, const std::string& text) {
  if (file != nullptr) std::fwrite(text.data(), 1, text.size(), file);
}

void emit(const Record& r, std::uint32_t switches) {
  if ((switches & kTraceText) != 0) {
    const std::string line = text_line(r);
    platform::debug_output_write(line.data(), line.size());
  }
  if ((switches & (kTraceJson | kTimeline)) == 0) return;
  // Both texts are built before the lock is taken, so that threads wait for one another only while
  // writing.
  const std::string json = (switches & kTraceJson) != 0 ? json_line(r) : std::string();
  const std::string event = (switches & kTimeline) != 0 ? timeline_event(r) : std::string();
  std::lock_guard<std::mutex> lock(g_file_mutex);
  // The switches were read when the request began, and stop() may have run since. The file pointer
  // is then null and the text is dropped.
  write_locked(g_trace_json, json);
  if (g_timeline != nullptr && !event.empty()) {
    write_locked(g_timeline, event);
    // serve_observed() has checked the range of the node. The mask has 32 bits, so kNodeSlots must
    // not exceed 32.
    g_timeline_nodes |= 1u << r.node;
  }
}

// For requests that move data the result is the number of bytes. With flow to_dsp, a result of 512
// counts 512 towards the DSP and 0 from it; -1 counts as 0 both ways.
std::uint64_t bytes_moved(std::int32_t result, DataFlow flow, DataFlow wanted) {
  return flow == wanted && result > 0 ? static_cast<std::uint64_t>(result) : 0;
}

// What the statistics count of one served request.
void count(std::int32_t node, const OpcodeRow& row, std::int32_t result, std::uint32_t error,
           std::int64_t service_ns) {
  const DataFlow flow = gOpcodeArguments[row.number].flow;
  stats::add({node, row.number, failed(gOpcodeArguments[row.number].result, result, error), error,
              bytes_moved(result, flow, DataFlow::to_dsp), bytes_moved(result, flow, DataFlow::from_dsp),
              static_cast<std::uint64_t>(service_ns)});
}

// Statistics alone need the service's time and its outcome: no record of the
// arguments and no copies of its strings, which would cost more than the
// counting itself.
void serve_counted(Request& request, const OpcodeRow& row, std::int32_t node) {
  const std::int64_t begin = now_ns();
  row.service(request);
  const std::int64_t service_ns = now_ns() - begin;
  const auto result = static_cast<std::int32_t>(request.word(BlockWord::result));
  // A row without an error source leaves nothing meaningful in the error word, so it counts as 0.
  const std::uint32_t error = row.error_source == ErrorSource::none ? 0 : request.word(BlockWord::error);
  count(node, row, result, error, service_ns);
}

// The timeline's closing: a name for each track, then the end of the array.
void close_timeline(std::FILE* file, std::uint32_t nodes) {
  // This entry has no comma before it: each event already ended in one, and with no events it is
  // the first element. The array is valid JSON either way.
  std::string tail = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"DSP requests\"}}";
  for (int node = 0; node < kNodeSlots; ++node) {
    if ((nodes & (1u << node)) == 0) continue;
    tail += format(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{\"name\":\"node %d\"}}",
                   node, node);
  }
  tail += "\n]\n";
  write_locked(file, tail);
  std::fclose(file);
}

}  // namespace

void start(const Outputs& outputs) {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  // Either test alone would miss a case: statistics or text traces open no file, and stop() clears
  // the switches before it has closed the files. The refused files are closed here because the
  // caller has handed them over.
  if (gSwitches.load() != 0 || g_trace_json != nullptr || g_timeline != nullptr) {
    if (outputs.trace_json != nullptr) std::fclose(outputs.trace_json);
    if (outputs.timeline != nullptr) std::fclose(outputs.timeline);
    return;
  }
  g_library_start_ns.store(now_ns());
  g_trace_json = outputs.trace_json;
  g_timeline = outputs.timeline;
  g_timeline_nodes = 0;
  if (g_timeline != nullptr) write_locked(g_timeline, "[\n");
  std::uint32_t switches = 0;
  if (outputs.stats) switches |= kStats;
  if (outputs.trace_text) switches |= kTraceText;
  // The file outputs have no flag of their own; a file handed over turns its part on.
  if (g_trace_json != nullptr) switches |= kTraceJson;
  if (g_timeline != nullptr) switches |= kTimeline;
  // Stored last, when the clock is set, the files are in place and the array is open.
  gSwitches.store(switches);
}

void stop() {
  // Cleared before the lock is taken, so that new requests stop being observed first. Those
  // already under way still finish, and emit() finds the files null.
  gSwitches.store(0);
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_trace_json != nullptr) std::fclose(g_trace_json);
  g_trace_json = nullptr;
  if (g_timeline != nullptr) close_timeline(g_timeline, g_timeline_nodes);
  g_timeline = nullptr;
}

// Runs whatever the switches say, so a session that began before start() still has a valid clock
// when tracing is turned on.
void node_begins(std::int32_t node) {
  if (node < 0 || node >= kNodeSlots) return;
  const auto slot = static_cast<std::size_t>(node);
  g_sequence[slot].store(0);
  g_session_start_ns[slot].store(now_ns());
  stats::reset_node(node);
}

void node_ends(std::int32_t node) {
  (void)node;
  // Both files hold lines of several nodes, so the flush does not depend on which node ended.
  std::lock_guard<std::mutex> lock(g_file_mutex);
  if (g_trace_json != nullptr) std::fflush(g_trace_json);
  if (g_timeline != nullptr) std::fflush(g_timeline);
}

void serve_observed(Request& request, const OpcodeRow& row, std::uint32_t switches) {
  const std::int32_t node = request.node_number();
  // A node outside the slots has no clock, counter or figures; its request is served all the same,
  // only unobserved.
  if (node < 0 || node >= kNodeSlots) return row.service(request);
  if ((switches & kAnyTrace) == 0) return serve_counted(request, row, node);
  const auto slot = static_cast<std::size_t>(node);
  Record record;
  record.node = node;
  record.row = &row;
  capture_arguments(request, record);
  // Taken before the service, so numbers follow the order in which requests began; lines of
  // requests that overlap can appear out of order. The first of a session is 1.
  record.sequence = g_sequence[slot].fetch_add(1, kRelaxed) + 1;
  StringsSeen seen;
  request.note_strings(&seen);
  const std::int64_t begin = now_ns();
  row.service(request);
  record.service_ns = now_ns() - begin;
  // Detached at once, because the request would otherwise keep a pointer to a local that ends with
  // this call.
  request.note_strings(nullptr);
  for (int n = 0; n < record.argument_count; ++n) {
    Argument& argument = record.arguments[static_cast<std::size_t>(n)];
    if (argument.kind == 's') shown_string(seen, argument);
  }
  record.result = static_cast<std::int32_t>(request.word(BlockWord::result));
  record.error = row.error_source == ErrorSource::none ? 0 : request.word(BlockWord::error);
  record.result_kind = gOpcodeArguments[row.number].result;
  if ((switches & kStats) != 0) count(node, row, record.result, record.error, record.service_ns);
  // Both times are taken from the moment the service began, so the work of capturing arguments is
  // not part of them.
  record.start_ns = begin - g_library_start_ns.load(kRelaxed);
  record.session_ns = begin - g_session_start_ns[slot].load(kRelaxed);
  emit(record, switches);
}

}  // namespace rpcserv::observe
