// The debugger output stream on Windows: OutputDebugStringA, which takes
// zero-terminated text, so each piece is copied with its zero first.
#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/common/debug_output_os.h"

namespace platform::debug_output_os {

void write_to_host(const char* text, std::size_t length) {
  try {
    const std::string line(text, ::strnlen(text, length));
    ::OutputDebugStringA(line.c_str());
  } catch (const std::exception&) {
    // Out of memory: the diagnostic is lost, the caller goes on.
  }
}

}  // namespace platform::debug_output_os
