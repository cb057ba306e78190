// Stop requests on Windows: the console's control events, which Windows hands
// to a thread of its own, become a signal number and a signalled event.
#include <windows.h>

#include <atomic>

#include "tools/qvrun/signal_watch.h"

namespace qvrun {
namespace {

// The numbers qvrun reports them with, as a Linux host would (SIGINT, SIGTERM).
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

std::atomic<int> g_signal{0};
std::atomic<HANDLE> g_event{nullptr};

BOOL WINAPI on_control(DWORD type) {
  int signal = type == CTRL_C_EVENT ? kInterrupt : kTerminate;
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  if (HANDLE event = g_event.load()) ::SetEvent(event);
  // Handled: qvrun stops the programs and destroys the sessions, then exits.
  return TRUE;
}

}  // namespace

SignalWatch::SignalWatch() {
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return;
  g_event = event;
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) {
    g_event = nullptr;
    ::CloseHandle(event);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(event);
}

SignalWatch::~SignalWatch() {
  if (handle_ == -1) return;
  ::SetConsoleCtrlHandler(on_control, FALSE);
  g_event = nullptr;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int SignalWatch::take() {
  if (handle_ == -1) return 0;
  ::ResetEvent(reinterpret_cast<HANDLE>(handle_));
  return g_signal.exchange(0);
}

}  // namespace qvrun
