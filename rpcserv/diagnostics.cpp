/*
 * Formats one prefixed line in a stack buffer and sends it to the debugger output.
 */
#include "rpcserv/diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/process.h"

namespace rpcserv {

void diagnostic(const char* format, ...) {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "rpcserv(%d):", platform::process_id());
  if (used < 0) return;
  va_list args;
  va_start(args, format);
  // Text that does not fit is cut, leaving at most 1023 characters and the terminator.
  std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
  va_end(args);
  platform::debug_output_write(line);
}

}  // namespace rpcserv
