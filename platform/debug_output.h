// The debugger output stream: diagnostic text, each call one indivisible write so
// that lines of different threads never interleave inside a line.
// By default the text goes to standard error; QVCRT_DEBUG_FILE names a file that
// it is appended to instead.
#ifndef PLATFORM_DEBUG_OUTPUT_H
#define PLATFORM_DEBUG_OUTPUT_H

#include <cstddef>

namespace platform {

void debug_output_write(const char* text, std::size_t length);
void debug_output_write(const char* text);  // up to the terminating zero

// Holds the stream for the pieces of one line: writes of other threads wait
// until it is released, so that a line written in pieces arrives whole.
class DebugOutputLine {
 public:
  DebugOutputLine();
  ~DebugOutputLine();
  DebugOutputLine(const DebugOutputLine&) = delete;
  DebugOutputLine& operator=(const DebugOutputLine&) = delete;
};

// Test seam: while a sink is set, text goes to it instead of the stream.
using DebugSink = void (*)(const char* text, std::size_t length, void* context);
void debug_output_set_sink(DebugSink sink, void* context);

}  // namespace platform

#endif
