/*
 * Supplies a table of I/O callbacks that serve ordinary descriptors through the platform layer and
 * answer for consoles without touching a real one. Handle-based calls such as read, write and
 * lseek first sort the handle with classify(), which consults the node mask, and then either
 * forward it or return a fixed answer. Both opening callbacks end in the same filtered open. The
 * mask and the list of exit reports are shared by all calls, so the mask has to be set before
 * console handles are used, and the reports have to be taken out between inputs to keep them
 * apart.
 */
#include "fuzz/serve/host_callbacks.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/file.h"
#include "searchpath/dllpath.h"
#include "session/console_handles.h"
#include "session/host_io_callbacks.h"

namespace crt_fuzz::serve {
namespace {

using session::kConsoleError;
using session::kConsoleInput;
using session::kConsoleOutput;

// The fuzz target is single-threaded: plain statics.
std::uint32_t gConsoleNodes = 0;
// Grows by one entry for each reported exit, in call order, until take_exit_reports() empties it.
std::vector<ExitReport> gExitReports;

// no_session is a console pseudo-handle whose node has no bit in gConsoleNodes; descriptor is
// whatever goes on to the platform layer.
enum class HandleClass { descriptor, no_session, console_input, console_output };

HandleClass classify(std::uint32_t handle) {
  if (!session::is_console_pseudo_handle(handle)) return HandleClass::descriptor;
  // The shift binds tighter than the &. With mask 5 (nodes 0 and 2), node 2 gives 5 >> 2 = 1 and
  // is served, while node 1 gives 5 >> 1 = 2, whose low bit is 0, so it has no session.
  if ((gConsoleNodes >> session::pseudo_handle_node(handle) & 1) == 0)
    return HandleClass::no_session;
  switch (session::pseudo_handle_kind(handle)) {
    case kConsoleInput: return HandleClass::console_input;
    case kConsoleOutput:
    case kConsoleError: return HandleClass::console_output;
    default: return HandleClass::descriptor;  // a kind never issued
  }
}

// Reads every page of the buffer and its last byte: a buffer that reaches past
// the window faults here rather than being cut short by the kernel.
void touch(const void* buffer, std::uint32_t count) {
  if (buffer == nullptr || count == 0) return;
  // volatile keeps the compiler from dropping reads whose values go unused.
  const volatile std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  constexpr std::uint32_t kStep = 4096;
  // For a count of 5000 this reads bytes 0 and 4096, and the line after it byte 4999. That last
  // read is needed when the buffer starts in mid-page and its tail lies on a page the steps do not
  // reach.
  for (std::uint32_t i = 0; i < count; i += kStep) (void)bytes[i];
  (void)bytes[count - 1];
}

std::int32_t as_descriptor(std::uint32_t handle) { return static_cast<std::int32_t>(handle); }

void touch_string(const char* text) {
  // The added 1 covers the terminator. text must not be null, as strlen reads it before touch()
  // can test it.
  touch(text, static_cast<std::uint32_t>(std::strlen(text) + 1));
}

std::int32_t fuzz_open(const char* path, std::int32_t flags, std::int32_t mode) {
  touch_string(path);
  // Anything but a regular file or a directory may make a later read wait.
  struct stat status {};
  // stat follows links, so a link to a device is refused like the device itself. When stat fails,
  // the call goes on to file_open, which then reports the error or creates the file as the flags
  // ask.
  if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    platform::set_errno(platform::host_errno::kEACCES);
    return -1;
  }
  return platform::file_open(path, flags, mode);
}

std::int32_t fuzz_open_dll(const char* name) {
  touch_string(name);
  // Passing fuzz_open as the opener puts library files under the same file type check as plain
  // ones.
  return DLLPath_open(name, fuzz_open, /*little_endian=*/1);
}

std::int32_t fuzz_close(std::uint32_t handle) {
  return platform::file_close(as_descriptor(handle));
}

std::int32_t fuzz_read(std::uint32_t handle, void* buffer, std::uint32_t count) {
  // Comes before the handle is sorted, so a bad buffer faults even where the answer would be a
  // plain 0.
  touch(buffer, count);
  switch (classify(handle)) {
    case HandleClass::no_session: return 0;
    case HandleClass::console_input: return 0;
    default: return platform::file_read(as_descriptor(handle), buffer, count);
  }
}

std::int32_t fuzz_write(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  touch(buffer, count);
  switch (classify(handle)) {
    case HandleClass::no_session: return 0;
    // Claims that everything was written. Clearing the top bit keeps the result from turning
    // negative and looking like an error: a count of 0x80000010 reports 16.
    case HandleClass::console_output: return static_cast<std::int32_t>(count & 0x7FFFFFFF);
    default: return platform::file_write(as_descriptor(handle), buffer, count);
  }
}

std::int32_t fuzz_lseek(std::uint32_t handle, std::int32_t offset, std::int32_t origin) {
  const HandleClass kind = classify(handle);
  // A console has no position, so each kind of pseudo-handle fails here and only descriptors reach
  // the platform layer.
  if (kind == HandleClass::no_session || kind == HandleClass::console_input ||
      kind == HandleClass::console_output)
    return -1;
  return platform::file_lseek(as_descriptor(handle), offset, origin);
}

std::int32_t fuzz_isatty(std::uint32_t handle) {
  switch (classify(handle)) {
    case HandleClass::no_session: return 0;
    case HandleClass::descriptor: return platform::file_isatty(as_descriptor(handle));
    default: return 1;
  }
}

std::int32_t fuzz_fstat(std::uint32_t handle, platform::HostStat* status) {
  switch (classify(handle)) {
    // Reports success but leaves *status as the caller passed it.
    case HandleClass::no_session: return 0;
    case HandleClass::descriptor: return platform::file_fstat(as_descriptor(handle), status);
    default:
      // Only these two fields are filled in for a console; the others keep their earlier contents.
      status->st_mode = session::kConsoleStatMode;
      status->st_size = session::kConsoleStatSize;
      return 0;
  }
}

std::int32_t fuzz_fcntl(std::uint32_t handle, std::int32_t command, std::int32_t /*flags*/) {
  // One command is supported, and it needs no flags. The handle is passed on without being sorted.
  if (command != session::kFcntlSetUntranslated) return -1;
  return platform::file_set_untranslated(as_descriptor(handle));
}

std::int32_t fuzz_stat(const char* path, platform::HostStat* status) {
  touch_string(path);
  return platform::file_stat(path, status);
}

std::int32_t fuzz_exit_code(std::int32_t node_number, std::int32_t exit_code) {
  gExitReports.push_back({node_number, exit_code});
  return 0;
}

}  // namespace

CrtCallbacks fuzz_callbacks() {
  // In table order.
  return CrtCallbacks{fuzz_open,   fuzz_open_dll, fuzz_close, fuzz_read, fuzz_write,    fuzz_lseek,
                      fuzz_isatty, fuzz_fstat,    fuzz_fcntl, fuzz_stat, fuzz_exit_code};
}

// Replaces the whole mask, so nodes left out lose their consoles at once, including for handles
// made earlier.
void set_console_nodes(std::uint32_t node_mask) { gConsoleNodes = node_mask; }

std::uint32_t console_handle(std::int32_t node_number, std::uint32_t kind) {
  return session::make_console_pseudo_handle(static_cast<std::uint32_t>(node_number),
                                             static_cast<session::ConsoleKind>(kind));
}

std::vector<ExitReport> take_exit_reports() {
  std::vector<ExitReport> reports;
  // Swapping with an empty vector hands over the reports and clears the global in one step, so
  // none is returned twice.
  reports.swap(gExitReports);
  return reports;
}

}  // namespace crt_fuzz::serve
