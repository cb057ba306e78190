// The debugger output stream: the host's own (debug_output_os.h), or the sink
// a test or host program set in its place.
#include "platform/debug_output.h"

#include <cstring>
#include <mutex>

#include "platform/common/debug_output_os.h"
#include "platform/common/thread_errors.h"

namespace platform {
namespace {

// Guards the sink and its context; the sink is called with it held so that it
// cannot be cleared while a call is inside it.
std::mutex sink_mutex;
DebugSink sink_function = nullptr;
void* sink_context = nullptr;

// Taken by every write and held by a DebugOutputLine across its pieces; taken
// before sink_mutex. Never destroyed: lines may still come while the process
// exits.
std::recursive_mutex& line_mutex = *new std::recursive_mutex;

}  // namespace

void debug_output_write(const char* text, std::size_t length) {
  if (text == nullptr) return;
  // Diagnostics must not disturb the error values of the call they report on.
  const ThreadErrors saved = save_thread_errors();
  std::lock_guard<std::recursive_mutex> line(line_mutex);
  std::unique_lock<std::mutex> lock(sink_mutex);
  if (sink_function != nullptr) {
    sink_function(text, length, sink_context);
  } else {
    lock.unlock();
    debug_output_os::write_to_host(text, length);
  }
  restore_thread_errors(saved);
}

void debug_output_write(const char* text) {
  if (text == nullptr) return;
  debug_output_write(text, std::strlen(text));
}

DebugOutputLine::DebugOutputLine() {
  const ThreadErrors saved = save_thread_errors();
  line_mutex.lock();
  restore_thread_errors(saved);
}

DebugOutputLine::~DebugOutputLine() { line_mutex.unlock(); }

void debug_output_set_sink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink_function = sink;
  sink_context = context;
}

}  // namespace platform
