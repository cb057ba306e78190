// What the library shows of the requests it serves: a trace line per request
// (text on the debugger output, JSON Lines in a file), the run statistics, and
// a timeline of trace events. All of it is off until start() turns a part on;
// off, a request pays one relaxed load of the switches.
#ifndef RPCSERV_REQUEST_OBSERVER_H
#define RPCSERV_REQUEST_OBSERVER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rpcserv/opcode_table.h"
#include "rpcserv/request.h"

namespace rpcserv {

class Request;

namespace observe {

inline constexpr std::uint32_t kStats = 1u << 0;
inline constexpr std::uint32_t kTraceText = 1u << 1;
inline constexpr std::uint32_t kTraceJson = 1u << 2;
inline constexpr std::uint32_t kTimeline = 1u << 3;

// The parts switched on; read once per request by the dispatcher.
extern std::atomic<std::uint32_t> gSwitches;

struct Outputs {
  bool stats = false;
  bool trace_text = false;            // lines on the debugger output
  std::FILE* trace_json = nullptr;    // JSON Lines; handed over, closed by stop()
  std::FILE* timeline = nullptr;      // trace-event JSON; handed over, closed by stop()
};

// Turns the parts on; the clock of the timeline starts here. A second start
// without a stop between is refused (its files are closed).
void start(const Outputs& outputs);
// Turns everything off, ends the timeline's array and closes the files.
void stop();

// A node's session begins: its sequence numbers, its clock and its figures
// start again.
void node_begins(std::int32_t node);
// The node's session ends: the JSON Lines file is flushed.
void node_ends(std::int32_t node);

// Serves `request` with `row`'s service and records it as `switches` ask.
void serve_observed(Request& request, const OpcodeRow& row, std::uint32_t switches);

// Bound of a string argument as a trace shows it; longer ones are cut and
// marked "...".
inline constexpr std::size_t kStringShown = StringsSeen::kShown;

}  // namespace observe
}  // namespace rpcserv

#endif
