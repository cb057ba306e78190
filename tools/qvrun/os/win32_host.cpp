// qvrun's OS facilities on Windows: HANDLE values for the session's streams
// and exit events, WaitForMultipleObjects for the wait.
#include <windows.h>

#include <io.h>
#include <process.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "tools/qvrun/host_os.h"

namespace qvrun::os {
namespace {

HANDLE handle_of(Handle value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

// CreateFile reports failure as INVALID_HANDLE_VALUE and CreateEvent as null, so both become
// kNoHandle and callers have one value to test.
Handle value_of(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return kNoHandle;
  return static_cast<Handle>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace

Handle standard_input() { return value_of(::GetStdHandle(STD_INPUT_HANDLE)); }
Handle standard_output() { return value_of(::GetStdHandle(STD_OUTPUT_HANDLE)); }
Handle standard_error() { return value_of(::GetStdHandle(STD_ERROR_HANDLE)); }

bool is_terminal(Handle handle) { return ::GetFileType(handle_of(handle)) == FILE_TYPE_CHAR; }

Handle open_empty_input() {
  return value_of(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

void close_input(Handle input) {
  if (input != kNoHandle) ::CloseHandle(handle_of(input));
}

// Auto-reset: the wait that sees it consumes the signal.
Handle exit_event_create() { return value_of(::CreateEventA(nullptr, FALSE, FALSE, nullptr)); }

void exit_event_close(Handle event) {
  if (event != kNoHandle) ::CloseHandle(handle_of(event));
}

// Slot 0 of the handle array is the stop event and events[i] sits in slot i + 1. Returns a stop
// signal's number, or 0 with fired telling which events were seen.
int wait_step(SignalWatch& signals, const std::vector<Handle>& events, int timeout_ms, std::vector<bool>* fired) {
  fired->assign(events.size(), false);
  std::vector<HANDLE> handles{reinterpret_cast<HANDLE>(signals.handle())};
  for (Handle e : events) handles.push_back(handle_of(e));
  // WaitForMultipleObjects fails when given more than MAXIMUM_WAIT_OBJECTS (64) handles. With the
  // stop event in slot 0, the first 63 events are watched; later ones keep fired false.
  if (handles.size() > MAXIMUM_WAIT_OBJECTS) handles.resize(MAXIMUM_WAIT_OBJECTS);
  DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                        timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return 0;
  // With several handles signalled the wait reports the lowest index, so a stop comes before exit
  // events. If take() has no signal to give, the exit events are still looked at.
  if (woke == WAIT_OBJECT_0) {
    if (int signal = signals.take(); signal != 0) return signal;
  }
  // The one that woke us is consumed; look at the others without waiting.
  for (std::size_t i = 1; i < handles.size(); ++i) {
    // The index test must come first: the wait already reset that event, so a second wait on it
    // would time out. If events 0 and 2 are set, woke is WAIT_OBJECT_0 + 1, which sets fired[0],
    // and the zero wait on slot 3 sets fired[2].
    if (woke == WAIT_OBJECT_0 + i || ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) (*fired)[i - 1] = true;
  }
  return 0;
}

bool set_environment(const char* name, const char* value) { return ::_putenv_s(name, value) == 0; }

int process_id() { return ::_getpid(); }

std::string make_private_directory() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Adding attempt changes the name even while the tick count stands still: at tick 5000 the
    // tries end in 5000, 5001 and so on.
    std::filesystem::path candidate =
        base / ("qvrun-" + std::to_string(process_id()) + "-" + std::to_string(::GetTickCount() + attempt));
    // CreateDirectory fails when the name exists: the directory is ours alone.
    if (::CreateDirectoryA(candidate.string().c_str(), nullptr)) return candidate.string();
    // Only a taken name is worth another try; other errors give an empty string at once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void exit_at_once(int status) {
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

ProgramFile check_program_file(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ProgramFile::missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ProgramFile::not_executable;
  DWORD kind = 0;
  return ::GetBinaryTypeA(path.c_str(), &kind) ? ProgramFile::runnable : ProgramFile::not_executable;
}

// The colon makes a drive-relative name such as C:tool count as having a directory.
bool has_directory_part(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

std::string signal_abbreviation(int signal) {
  struct Name {
    int signal;
    const char* name;
  };
  // The numbers the simulator reports on this host (sim/os/win32_child.cpp) and qvrun's stops.
  static constexpr std::array<Name, 8> kNames{{{2, "SIGINT"},
                                               {4, "SIGILL"},
                                               {6, "SIGABRT"},
                                               {8, "SIGFPE"},
                                               {9, "SIGKILL"},
                                               {11, "SIGSEGV"},
                                               {15, "SIGTERM"},
                                               {1, "SIGHUP"}}};
  for (const Name& n : kNames)
    if (n.signal == signal) return n.name;
  return {};
}

}  // namespace qvrun::os
