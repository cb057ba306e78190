#include "session/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/handle_io.h"
#include "session/library_state.h"

namespace session {

std::atomic<std::uint32_t> gCrtDebug{0};
std::atomic<std::int32_t> gDefaultEndianness{1};

namespace {

// Formats into `buffer` and returns the length of what it holds. vsnprintf cuts
// the text at the buffer's end, whatever length the arguments would need.
std::int32_t format_bounded(char (&buffer)[kFormatBufferSize], const char* format, va_list args) {
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return n < kFormatBufferSize ? n : kFormatBufferSize - 1;
}

}  // namespace

std::int32_t CrtTrace(const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::int32_t length = format_bounded(buffer, format, args);
  va_end(args);
  // Two outputs, one line: no other thread's text comes between them.
  platform::DebugOutputLine whole_line;
  platform::debug_output_write(buffer, static_cast<std::size_t>(length));
  platform::debug_output_write("\n", 1);
  return length;
}

std::int32_t CrtConsolePrint(std::int32_t handle, const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::int32_t length = format_bounded(buffer, format, args);
  va_end(args);
  int saved = errno;  // the write's outcome is ignored, its error too
  platform::handle_write(handle, buffer, static_cast<std::uint32_t>(length));
  errno = saved;
  return length;
}

std::uint32_t CrtStripCR(char* buffer, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (buffer[i] == '\r' && i + 1 < count && buffer[i + 1] == '\n') {
      --count;
      std::memmove(buffer + i, buffer + i + 1, count - i);
    }
  }
  return count;
}

}  // namespace session
