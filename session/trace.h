// The session layer's output helpers: trace lines on the debugger output stream,
// formatted text on a session's console handle, and the console input's line ends.
#ifndef SESSION_TRACE_H
#define SESSION_TRACE_H

#include <cstdint>

namespace session {

// Text longer than the buffer's 1023 characters is cut off there.
inline constexpr int kFormatBufferSize = 1024;

// One trace line: the formatted text, then "\n" as a second, separate output.
// Returns the number of characters written (at most 1023). Does not test the trace
// switch: callers write a line only while it is on.
std::int32_t CrtTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the text and writes it to `handle` with one OS write whose result is
// ignored. Returns the number of characters formatted (at most 1023).
std::int32_t CrtConsolePrint(std::int32_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Collapses CR LF pairs in the first `count` bytes of `buffer` into LF in one
// forward pass and returns the new count. A CR that ends the data stays, and so
// does the first CR of CR CR LF.
std::uint32_t CrtStripCR(char* buffer, std::uint32_t count);

}  // namespace session

#endif
