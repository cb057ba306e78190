// Events on Windows: the event objects themselves. An EventHandle is the HANDLE,
// so that the DSP manager and host programs can signal it and wait for it with
// their own calls.
//
// A named event is a named auto-reset event, "<ns>.<name>" when the environment
// variable QV_EVENT_NAMESPACE holds a namespace (letters, digits, '_' and '-',
// at most 64), so that processes that run side by side (parallel tests) keep
// their start events apart. The namespace is read once per process. A name
// lives as long as a handle to it is open, so removing it needs nothing.
#include "platform/event.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/common/event_namespace.h"

namespace platform {

struct NamedEvent {
  HANDLE event;
};

namespace {

thread_local std::uint32_t t_last_error = 0;

bool fail(DWORD error) {
  t_last_error = error;
  return false;
}

HANDLE handle_of(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

bool valid(EventHandle event) { return event != kInvalidEvent && event != 0; }

DWORD wait_time(std::int32_t timeout_ms) {
  return timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
}

WaitResult wait_for(HANDLE handle, std::int32_t timeout_ms) {
  switch (::WaitForSingleObject(handle, wait_time(timeout_ms))) {
    case WAIT_OBJECT_0:
      return WaitResult::signalled;
    case WAIT_TIMEOUT:
      return WaitResult::timed_out;
    default:
      fail(::GetLastError());
      return WaitResult::failed;
  }
}

// The object name of a named event; empty when the name cannot be one. A
// backslash would reach another object namespace ("Global\...").
std::string os_name_of(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  std::string result;
  if (!event_namespace().empty()) result = event_namespace() + ".";
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\') return {};
    result += *p;
  }
  if (result.size() >= MAX_PATH) return {};
  return result;
}

}  // namespace

EventHandle event_create(bool manual_reset) {
  HANDLE event = ::CreateEventA(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
  if (event == nullptr) {
    fail(::GetLastError());
    return kInvalidEvent;
  }
  return reinterpret_cast<EventHandle>(event);
}

bool event_signal(EventHandle event) {
  if (!valid(event)) return fail(ERROR_INVALID_HANDLE);
  return ::SetEvent(handle_of(event)) ? true : fail(::GetLastError());
}

void event_reset(EventHandle event) {
  if (!valid(event)) {
    fail(ERROR_INVALID_HANDLE);
    return;
  }
  if (!::ResetEvent(handle_of(event))) fail(::GetLastError());
}

// The event object knows its own kind; an auto-reset wait consumes the signal.
WaitResult event_wait(EventHandle event, bool /*manual_reset*/, std::int32_t timeout_ms) {
  if (!valid(event)) {
    fail(ERROR_INVALID_HANDLE);
    return WaitResult::failed;
  }
  return wait_for(handle_of(event), timeout_ms);
}

// An auto-reset event object keeps no count.
bool event_wait_took_one() { return false; }

// Waits here never spin.
WaitResult event_wait_without_spin(EventHandle event, std::int32_t timeout_ms) {
  return event_wait(event, false, timeout_ms);
}

void event_close(EventHandle event) {
  if (valid(event)) ::CloseHandle(handle_of(event));
}

std::uint32_t event_last_error() { return t_last_error; }

bool named_event_signal_existing(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) return fail(ERROR_INVALID_NAME);
  HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, os_name.c_str());
  if (event == nullptr) return fail(::GetLastError());
  bool ok = ::SetEvent(event) != 0;
  if (!ok) fail(::GetLastError());
  ::CloseHandle(event);
  return ok;
}

NamedEvent* named_event_create(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) {
    fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Opens the event when it exists already; that is what waiters want.
  HANDLE handle = ::CreateEventA(nullptr, FALSE, FALSE, os_name.c_str());
  if (handle == nullptr) {
    fail(::GetLastError());
    return nullptr;
  }
  auto* event = new (std::nothrow) NamedEvent{handle};
  if (event == nullptr) {
    ::CloseHandle(handle);
    fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return event;
}

WaitResult named_event_wait(NamedEvent* event, std::int32_t timeout_ms) {
  if (event == nullptr) {
    fail(ERROR_INVALID_HANDLE);
    return WaitResult::failed;
  }
  return wait_for(event->event, timeout_ms);
}

void named_event_close(NamedEvent* event, bool /*remove_name*/) {
  if (event == nullptr) return;
  ::CloseHandle(event->event);
  delete event;
}

}  // namespace platform
