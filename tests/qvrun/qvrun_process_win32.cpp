// run_qvrun on Windows: qvrun in a job object of its own (so that a process it
// left behind is seen), its standard streams on pipes served by threads. SIGINT
// is Ctrl-C pressed in a console of qvrun's own: every process on it receives
// the control event; qvrun's child programs ignore it.
#include "qvrun_process.h"

#include <windows.h>

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace qvrun_test {
namespace {

// Long enough for a loaded Wine server to let a stopped program go.
constexpr DWORD kLeftBehindGraceMs = 5000;

struct Pipe {
  HANDLE read = nullptr, write = nullptr;
  // The child's end inheritable, ours not.
  explicit Pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (!::CreatePipe(&read, &write, &inheritable, 0)) return;
    ::SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  static void close(HANDLE& h) {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
};

// One argument as the C runtime splits a command line again.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) line += ' ';
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=', 1) + 1); }

// Ours, with the additions replacing entries of the same name.
std::string environment_with(const std::vector<std::string>& additions) {
  std::string block;
  char* strings = ::GetEnvironmentStringsA();
  for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
    bool replaced = false;
    for (const std::string& a : additions)
      if (::_stricmp(name_of(e).c_str(), name_of(a).c_str()) == 0) replaced = true;
    if (!replaced) block.append(e).push_back('\0');
  }
  ::FreeEnvironmentStringsA(strings);
  for (const std::string& a : additions) block.append(a).push_back('\0');
  block.push_back('\0');
  return block;
}

void read_all(HANDLE from, std::string* into, std::mutex* lock) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    std::lock_guard<std::mutex> hold(*lock);
    into->append(buffer, n);
  }
}

// The image names of the job's processes, but for the desktop process that Wine
// starts for qvrun's new console when no process holds the desktop: started
// from inside the job, it is the system's and not something of the run (the
// job's end ends it). Empty when none is left.
std::string run_process_names(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return {};
  char system[MAX_PATH] = "";
  ::GetSystemDirectoryA(system, sizeof system);
  const std::string desktop = std::string(system) + "\\explorer.exe";
  std::string names;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    char name[MAX_PATH] = "?";
    DWORD size = sizeof name;
    const auto id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    if (HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
      ::QueryFullProcessImageNameA(p, 0, name, &size);
      ::CloseHandle(p);
    }
    if (::_stricmp(name, desktop.c_str()) == 0) continue;
    names += std::to_string(id) + " " + name + "; ";
  }
  return names;
}

// Ctrl-C pressed in qvrun's console: every process on it receives the event
// (qvrun's child programs ignore it: the simulator starts them in a process
// group of their own, and qvrun stops them).
bool press_ctrl_c(DWORD process_id) {
  std::string command_line;
  append_argument(command_line, CONSOLE_STOP_PATH);
  append_argument(command_line, std::to_string(process_id));

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION sender{};
  if (!::CreateProcessA(CONSOLE_STOP_PATH, command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &sender))
    return false;
  ::CloseHandle(sender.hThread);
  DWORD code = 1;
  if (::WaitForSingleObject(sender.hProcess, kRunLimitMs) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(sender.hProcess, &code);
  }
  ::CloseHandle(sender.hProcess);
  return code == 0;
}

}  // namespace

const char* qvrun_path() { return QVRUN_PATH; }

RunResult run_qvrun(const RunRequest& request) {
  RunResult result;
  // Ctrl-C is the one console control event Wine sends; it stands for SIGINT.
  const bool interrupt = request.signal == SIGINT;
  if (request.signal != 0 && !interrupt) {
    ADD_FAILURE() << "signal " << request.signal << " has no console control event here";
    return result;
  }
  Pipe input(true), output(false), error(false);
  std::string command_line;
  append_argument(command_line, qvrun_path());
  for (const std::string& a : request.arguments) append_argument(command_line, a);
  std::string environment = environment_with(request.environment);
  HANDLE job = ::CreateJobObjectA(nullptr, nullptr);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = error.write;
  PROCESS_INFORMATION process{};
  // A run to be stopped has a console of its own to send the stop through.
  const DWORD flags = CREATE_SUSPENDED | (interrupt ? CREATE_NEW_CONSOLE : 0);
  if (job == nullptr || !::CreateProcessA(qvrun_path(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                          environment.data(), nullptr, &startup, &process)) {
    ADD_FAILURE() << "qvrun not started: " << (job == nullptr ? "CreateJobObjectA" : "CreateProcessA")
                  << " failed with system error " << ::GetLastError();
    if (job != nullptr) ::CloseHandle(job);
    return result;
  }
  ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  Pipe::close(input.read);
  Pipe::close(output.write);
  Pipe::close(error.write);
  if (request.close_output) Pipe::close(output.read);

  std::mutex output_lock;
  std::thread out_reader, err_reader([&] { read_all(error.read, &result.err, &output_lock); });
  if (output.read != nullptr) out_reader = std::thread([&] { read_all(output.read, &result.out, &output_lock); });
  std::thread feeder([&] {
    DWORD written = 0;
    if (!request.input.empty()) {
      ::WriteFile(input.write, request.input.data(), static_cast<DWORD>(request.input.size()), &written, nullptr);
    }
    if (!request.keep_input_open) Pipe::close(input.write);
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
  if (interrupt) {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(output_lock);
        if (result.out.find(request.signal_after) != std::string::npos) break;
      }
      if (::WaitForSingleObject(process.hProcess, 10) != WAIT_TIMEOUT ||
          std::chrono::steady_clock::now() > deadline)
        break;
    }
    if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      EXPECT_TRUE(press_ctrl_c(process.dwProcessId));
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::max<long long>(left.count(), 0))) ==
      WAIT_TIMEOUT) {
    result.hung = true;
    ::TerminateJobObject(job, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  result.status = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  feeder.join();
  Pipe::close(input.write);

  // Whatever qvrun started must have gone with it.
  const auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLeftBehindGraceMs);
  while (!run_process_names(job).empty() && std::chrono::steady_clock::now() < grace_end) ::Sleep(10);
  result.left_behind_names = run_process_names(job);
  result.left_behind = !result.left_behind_names.empty();
  // Also ends the readers: the pipes' other ends go with the processes.
  ::TerminateJobObject(job, 1);
  ::CloseHandle(job);
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  return result;
}

}  // namespace qvrun_test
