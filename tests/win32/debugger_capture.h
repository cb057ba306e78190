// Catches what this process writes with OutputDebugStringA, as a debugger
// would: through the debug-output buffer ("DBWIN_BUFFER") and its two events.
// The buffer is the session's, so only one capture may run at a time (tests
// that use it run serially); lines of other processes are passed over unless
// asked for.
#ifndef TESTS_WIN32_DEBUGGER_CAPTURE_H
#define TESTS_WIN32_DEBUGGER_CAPTURE_H

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace win32test {

class DebuggerCapture {
 public:
  // Whose lines are kept: this process's, or those of every process (for a
  // test that catches the lines of a program it runs).
  enum class From { this_process, any_process };

  explicit DebuggerCapture(From from = From::this_process) : from_(from) {
    // A process id, then the text with its zero: 4096 bytes in all.
    buffer_ = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, "DBWIN_BUFFER");
    buffer_ready_ = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    data_ready_ = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    if (buffer_ != nullptr) view_ = static_cast<const char*>(::MapViewOfFile(buffer_, FILE_MAP_READ, 0, 0, 0));
    if (ok()) reader_ = std::thread([this] { run(); });
  }
  ~DebuggerCapture() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    for (HANDLE h : {buffer_, buffer_ready_, data_ready_})
      if (h != nullptr) ::CloseHandle(h);
  }
  DebuggerCapture(const DebuggerCapture&) = delete;
  DebuggerCapture& operator=(const DebuggerCapture&) = delete;

  bool ok() const { return view_ != nullptr && buffer_ready_ != nullptr && data_ready_ != nullptr; }

  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // Waits at most `timeout_ms` until the text holds `wanted`.
  bool wait_for(const std::string& wanted, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text().find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::Sleep(5);
    }
    return true;
  }

 private:
  static constexpr DWORD kBufferSize = 4096;

  void run() {
    const DWORD self = ::GetCurrentProcessId();
    // The buffer is offered again only once its text is read: offered while a
    // slow writer still fills it, a second writer would write over the first.
    ::SetEvent(buffer_ready_);
    while (!stop_) {
      if (::WaitForSingleObject(data_ready_, 50) != WAIT_OBJECT_0) continue;
      DWORD writer = 0;
      std::memcpy(&writer, view_, sizeof writer);
      if (from_ == From::any_process || writer == self) {
        const char* message = view_ + sizeof writer;
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(message, ::strnlen(message, kBufferSize - sizeof writer));
      }
      ::SetEvent(buffer_ready_);
    }
  }

  const From from_;
  HANDLE buffer_ = nullptr, buffer_ready_ = nullptr, data_ready_ = nullptr;
  const char* view_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

}  // namespace win32test

#endif
