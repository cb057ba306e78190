/*
 * Formats printf-style lines on the caller's stack and hands them to the debugger output. Two
 * process-wide atomics decide which optional lines are written: error lines ignore both, debug
 * lines need the first, and polling lines need both.
 */
#include "hostcomm/hostcomm_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/process.h"

namespace hostcomm {
namespace {

// Written by QV1IF_init before the server threads start, read by every thread.
std::atomic<std::int32_t> g_debug_output{0};
std::atomic<bool> g_pass_lines{true};

void write_formatted(const char* format, va_list arguments) {
  char buffer[kPrintBufferSize];
  int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (length < 0) return;
  std::size_t size = static_cast<std::size_t>(length);
  // vsnprintf returns the uncut length, so 1500 becomes 1023 here; otherwise the write would read
  // past the buffer.
  if (size >= sizeof buffer) size = sizeof buffer - 1;  // cut, as the buffer holds
  platform::debug_output_write(buffer, size);
}

}  // namespace

void set_debug_output(std::int32_t value) { g_debug_output.store(value, std::memory_order_relaxed); }

bool debug_output_enabled() { return g_debug_output.load(std::memory_order_relaxed) != 0; }

void set_pass_lines(bool on) { g_pass_lines.store(on, std::memory_order_relaxed); }

bool polling_output_enabled() { return debug_output_enabled() && g_pass_lines.load(std::memory_order_relaxed); }

int pid() { return platform::process_id(); }

}  // namespace hostcomm

void hostcomm_print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  hostcomm::write_formatted(format, arguments);
  va_end(arguments);
}

void hostcomm_debug_print(const char* format, ...) {
  // Saves only the formatting; the caller has already evaluated the arguments.
  if (!hostcomm::debug_output_enabled()) return;
  va_list arguments;
  va_start(arguments, format);
  hostcomm::write_formatted(format, arguments);
  va_end(arguments);
}
