// run_qvrun on Windows: qvrun in a job object of its own (so that a process it
// left behind is seen), its standard streams on pipes served by threads. Stop
// signals have no counterpart here; a request for one fails the test.
#include "qvrun_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qvrun_test {
namespace {

constexpr DWORD kLeftBehindGraceMs = 2000;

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

void read_all(HANDLE from, std::string* into) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
}

DWORD active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return 0;
  return info.ActiveProcesses;
}

}  // namespace

const char* qvrun_path() { return QVRUN_PATH; }

RunResult run_qvrun(const RunRequest& request) {
  RunResult result;
  if (request.signal != 0) {
    ADD_FAILURE() << "no stop signals on Windows";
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
  if (job == nullptr || !::CreateProcessA(qvrun_path(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_SUSPENDED, environment.data(), nullptr, &startup, &process)) {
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

  std::thread out_reader, err_reader([&] { read_all(error.read, &result.err); });
  if (output.read != nullptr) out_reader = std::thread([&] { read_all(output.read, &result.out); });
  std::thread feeder([&] {
    DWORD written = 0;
    if (!request.input.empty()) {
      ::WriteFile(input.write, request.input.data(), static_cast<DWORD>(request.input.size()), &written, nullptr);
    }
    if (!request.keep_input_open) Pipe::close(input.write);
  });

  if (::WaitForSingleObject(process.hProcess, kRunLimitMs) == WAIT_TIMEOUT) {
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
  while (active_processes(job) > 0 && std::chrono::steady_clock::now() < grace_end) ::Sleep(10);
  result.left_behind = active_processes(job) > 0;
  // Also ends the readers: the pipes' other ends go with the processes.
  ::TerminateJobObject(job, 1);
  ::CloseHandle(job);
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  return result;
}

}  // namespace qvrun_test
