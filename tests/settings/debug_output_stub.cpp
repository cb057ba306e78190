// Stand-in for the platform's debugger output stream, for tests of platform parts
// that write diagnostics. Linked after crt_platform, so that wherever the platform
// library carries the real stream, the real one is used and this file is not.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

namespace platform {
namespace {

std::mutex gSinkMutex;  // guards gSink and gSinkContext
DebugSink gSink = nullptr;
void* gSinkContext = nullptr;

}  // namespace

void debug_output_write(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gSink != nullptr) {
    gSink(text, length, gSinkContext);
    return;
  }
  std::fwrite(text, 1, length, stderr);
}

void debug_output_write(const char* text) { debug_output_write(text, std::strlen(text)); }

void debug_output_set_sink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = sink;
  gSinkContext = context;
}

}  // namespace platform
