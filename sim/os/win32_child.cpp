// Child processes on Windows: CreateProcess with the link, the memory section
// and the standard handles as the only handles it inherits (a handle list), and
// QVSIM_PORT naming the link's and the section's handle values, which an
// inherited handle keeps.
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "sim/os/os.h"
#include "sim/os/win32_handle.h"
#include "sim/port_env.h"

namespace qvsim::os {

struct Child {
  HANDLE process;
  DWORD pid;
};

namespace {

// The exit code of a child ended by child_kill (reported as killed anyway).
constexpr UINT kKilledExitCode = 137;

// One argument as the C runtime's command-line parser splits it again.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) line += ' ';
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      line.append(backslashes * 2, '\\');  // before the closing quote
      break;
    }
    if (argument[i] == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    line += argument[i];
  }
  line += '"';
}

// Our environment block with QVSIM_PORT replaced (names match without case).
std::string environment_block(const std::string& port) {
  const std::string prefix = std::string(QVSIM_PORT_ENV) + "=";
  std::string block;
  if (char* strings = ::GetEnvironmentStringsA()) {
    for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
      if (::_strnicmp(e, prefix.c_str(), prefix.size()) == 0) continue;
      block.append(e);
      block.push_back('\0');
    }
    ::FreeEnvironmentStringsA(strings);
  }
  block += prefix + port;
  block.push_back('\0');
  block.push_back('\0');
  return block;
}

// Inheritable copies, closed when it goes.
class InheritedHandles {
 public:
  ~InheritedHandles() {
    for (HANDLE h : handles_) ::CloseHandle(h);
  }
  HANDLE add(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = duplicate(handle, true);
    if (copy != nullptr) handles_.push_back(copy);
    return copy;
  }
  std::vector<HANDLE>& all() { return handles_; }

 private:
  std::vector<HANDLE> handles_;
};

// The status of a CreateProcessA failure: a missing file and one that cannot be
// run are told apart; an internal error is what Wine reports for a new process
// that died in its own start-up (now and then its random address-space layout
// collides with an address every process needs), which a new attempt need not
// meet; anything else is the system's.
std::int32_t start_failure(DWORD error) {
  static constexpr struct {
    DWORD error;
    std::int32_t status;
  } kFailures[] = {
      {ERROR_FILE_NOT_FOUND, QVSIM_E_NOT_FOUND},       {ERROR_PATH_NOT_FOUND, QVSIM_E_NOT_FOUND},
      {ERROR_INVALID_NAME, QVSIM_E_NOT_FOUND},         {ERROR_ACCESS_DENIED, QVSIM_E_NOT_EXECUTABLE},
      {ERROR_BAD_EXE_FORMAT, QVSIM_E_NOT_EXECUTABLE},  {ERROR_DIRECTORY, QVSIM_E_NOT_EXECUTABLE},
      {ERROR_INTERNAL_ERROR, QVSIM_E_TRY_AGAIN},
  };
  for (const auto& f : kFailures)
    if (f.error == error) return f.status;
  return QVSIM_E_SYSTEM;
}

// The signal a Linux host would have reported for an exception that ended the child.
std::int32_t signal_of(DWORD code) {
  struct Entry {
    DWORD code;
    std::int32_t signal;
  };
  static constexpr std::array<Entry, 5> kSignals{{{EXCEPTION_ACCESS_VIOLATION, 11},
                                                  {EXCEPTION_STACK_OVERFLOW, 11},
                                                  {EXCEPTION_ILLEGAL_INSTRUCTION, 4},
                                                  {EXCEPTION_INT_DIVIDE_BY_ZERO, 8},
                                                  {EXCEPTION_FLT_DIVIDE_BY_ZERO, 8}}};
  for (const Entry& e : kSignals)
    if (e.code == code) return e.signal;
  return 6;  // any other fatal exception: as an abort
}

// Every child is put in one job that ends its processes when its last handle
// closes: this process holds it, non-inheritable, for its whole life, so a
// child never outlives the host process however that ends. Null when the
// system refuses the job; children then run as before.
HANDLE children_job() {
  static HANDLE job = [] {
    HANDLE created = ::CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created != nullptr &&
        !::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      ::CloseHandle(created);
      created = nullptr;
    }
    return created;
  }();
  return job;
}

// Serialises the inheritable copies' lives with other starts, so that no child
// inherits another's even where a handle list is not honoured.
std::mutex g_start_mutex;

}  // namespace

std::int32_t child_start(const char* path, const char* const* argv, const QvsimPortConfig& port, bool fail_for_now,
                         Child** out) {
  std::string command_line;
  for (const char* const* a = argv; *a != nullptr; ++a) append_argument(command_line, *a);
  Child* child = new (std::nothrow) Child{nullptr, 0};
  if (child == nullptr) return QVSIM_E_NO_MEMORY;

  std::lock_guard<std::mutex> lock(g_start_mutex);
  InheritedHandles inherited;
  QvsimPortConfig child_port = port;
  HANDLE link = inherited.add(handle_of(port.link_fd));
  HANDLE memory = link != nullptr ? inherited.add(handle_of(port.memory_fd)) : nullptr;
  if (link == nullptr || memory == nullptr) {
    report_failure(link == nullptr ? "DuplicateHandle of the link" : "DuplicateHandle of the board's memory",
                   ::GetLastError());
    delete child;
    return QVSIM_E_SYSTEM;
  }
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited.add(::GetStdHandle(STD_INPUT_HANDLE));
  startup.StartupInfo.hStdOutput = inherited.add(::GetStdHandle(STD_OUTPUT_HANDLE));
  startup.StartupInfo.hStdError = inherited.add(::GetStdHandle(STD_ERROR_HANDLE));
  child_port.link_fd = handle_value(link);
  child_port.memory_fd = handle_value(memory);
  std::string environment = environment_block(format_port_environment(child_port));

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.all().data(),
                                            inherited.all().size() * sizeof(HANDLE), nullptr, nullptr);
  startup.lpAttributeList = listed ? list : nullptr;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes it. In
  // a process group of its own, which ignores Ctrl-C: like a program on a board
  // it is stopped by its host, not by the console's control events (ended by
  // one, it would race its host's handler for how the run ended).
  BOOL started = FALSE;
  if (fail_for_now) {
    ::SetLastError(ERROR_INTERNAL_ERROR);
  } else {
    started = ::CreateProcessA(path, command_line.data(), nullptr, nullptr, TRUE,
                               (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) | CREATE_SUSPENDED |
                                   CREATE_NEW_PROCESS_GROUP,
                               environment.data(), nullptr, &startup.StartupInfo, &info);
  }
  DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(list);
  if (!started) {
    delete child;
    const std::int32_t status = start_failure(error);
    if (status == QVSIM_E_SYSTEM || status == QVSIM_E_TRY_AGAIN) report_failure("CreateProcessA", error);
    return status;
  }
  if (HANDLE job = children_job(); job != nullptr) ::AssignProcessToJobObject(job, info.hProcess);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  child->process = info.hProcess;
  child->pid = info.dwProcessId;
  *out = child;
  return QVSIM_OK;
}

std::int32_t child_pid(const Child* child) { return static_cast<std::int32_t>(child->pid); }

void child_kill(Child* child) { ::TerminateProcess(child->process, kKilledExitCode); }

QvsimEnd child_wait(Child* child) {
  ::WaitForSingleObject(child->process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child->process, &code);
  QvsimEnd end{QVSIM_END_EXIT, static_cast<std::int32_t>(code), 0, static_cast<std::int32_t>(child->pid)};
  // An unhandled exception ends a process with its NTSTATUS code, an error status.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    end.how = QVSIM_END_CRASH;
    end.exit_code = 0;
    end.signal = signal_of(code);
  }
  return end;
}

void child_release(Child* child) {
  if (child == nullptr) return;
  ::CloseHandle(child->process);
  delete child;
}

}  // namespace qvsim::os
