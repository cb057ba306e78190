// Stand-in for the debugger output stream while platform/posix/debug_output.cpp is
// not in the tree: text goes to the sink, or to standard error.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

namespace platform {
namespace {
std::mutex sink_lock;
DebugSink current_sink = nullptr;
void* current_context = nullptr;
}  // namespace

void debug_output_write(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> guard(sink_lock);
  if (current_sink != nullptr) {
    current_sink(text, length, current_context);
  } else {
    std::fwrite(text, 1, length, stderr);
  }
}

void debug_output_write(const char* text) { debug_output_write(text, std::strlen(text)); }

void debug_output_set_sink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> guard(sink_lock);
  current_sink = sink;
  current_context = context;
}

}  // namespace platform
