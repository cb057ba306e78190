// A host program's handles as cruntime.h takes them, for tests on Linux and
// Windows alike: pipes (descriptors, or HANDLE values) and exit events (an
// eventfd, or an auto-reset event HANDLE), with the few operations tests need.
#ifndef TESTS_COMMON_HOST_HANDLES_H
#define TESTS_COMMON_HOST_HANDLES_H

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace hosthandles {

using Handle = std::int32_t;
inline constexpr Handle kNone = -1;

#if defined(_WIN32)
inline HANDLE os(Handle h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }
inline Handle ours(HANDLE h) { return static_cast<Handle>(reinterpret_cast<std::intptr_t>(h)); }
#endif

// A pipe, neither end inherited; false when none could be made.
inline bool pipe_create(Handle* read_end, Handle* write_end) {
#if defined(_WIN32)
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return false;
  *read_end = ours(r);
  *write_end = ours(w);
  return true;
#else
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  *read_end = ends[0];
  *write_end = ends[1];
  return true;
#endif
}

inline void close(Handle h) {
  if (h == kNone) return;
#if defined(_WIN32)
  ::CloseHandle(os(h));
#else
  ::close(h);
#endif
}

// Writes all of `text`; false on failure.
inline bool write_all(Handle h, const std::string& text) {
#if defined(_WIN32)
  DWORD written = 0;
  return ::WriteFile(os(h), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
#else
  return ::write(h, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

enum class Read { data, end, nothing_yet, failed };

// Reads what a pipe holds, waiting at most `timeout_ms` for something.
inline Read read_some(Handle h, std::string* into, int timeout_ms) {
  char buffer[4096];
#if defined(_WIN32)
  for (int waited = 0;; waited += 5) {
    DWORD available = 0;
    if (!::PeekNamedPipe(os(h), nullptr, 0, nullptr, &available, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE ? Read::end : Read::failed;
    }
    if (available > 0) break;
    if (waited >= timeout_ms) return Read::nothing_yet;
    ::Sleep(5);
  }
  DWORD n = 0;
  if (!::ReadFile(os(h), buffer, sizeof buffer, &n, nullptr)) {
    return ::GetLastError() == ERROR_BROKEN_PIPE ? Read::end : Read::failed;
  }
  into->append(buffer, n);
  return Read::data;
#else
  pollfd p{h, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return Read::nothing_yet;
  ssize_t n = ::read(h, buffer, sizeof buffer);
  if (n > 0) {
    into->append(buffer, static_cast<std::size_t>(n));
    return Read::data;
  }
  return n == 0 ? Read::end : Read::failed;
#endif
}

inline Handle exit_event_create() {
#if defined(_WIN32)
  HANDLE e = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return e == nullptr ? kNone : ours(e);
#else
  return ::eventfd(0, EFD_CLOEXEC);
#endif
}

// Waits at most `timeout_ms` for the event and consumes its one signal.
inline bool exit_event_wait(Handle e, int timeout_ms) {
#if defined(_WIN32)
  return ::WaitForSingleObject(os(e), static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
#else
  pollfd p{e, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  std::uint64_t value = 0;
  return ::read(e, &value, sizeof value) == sizeof value && value == 1;
#endif
}

// Whether it is signalled, leaving the signal in place.
inline bool exit_event_signalled(Handle e) {
#if defined(_WIN32)
  if (::WaitForSingleObject(os(e), 0) != WAIT_OBJECT_0) return false;
  ::SetEvent(os(e));  // put back what the look took
  return true;
#else
  pollfd p{e, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
#endif
}

// Which of the exit events are signalled, waiting at most `timeout_ms` for one
// (on Windows, where an event cannot be looked at without taking its signal,
// those found signalled are consumed).
inline std::vector<bool> exit_events_signalled(const std::vector<Handle>& events, int timeout_ms) {
  std::vector<bool> signalled(events.size(), false);
  if (events.empty()) return signalled;
#if defined(_WIN32)
  std::vector<HANDLE> handles;
  for (Handle e : events) handles.push_back(os(e));
  const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                              static_cast<DWORD>(timeout_ms));
  if (woke >= WAIT_OBJECT_0 + handles.size()) return signalled;
  for (std::size_t i = 0; i < handles.size(); ++i)
    signalled[i] = i == woke - WAIT_OBJECT_0 || ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
#else
  std::vector<pollfd> waits;
  for (Handle e : events) waits.push_back(pollfd{e, POLLIN, 0});
  if (::poll(waits.data(), waits.size(), timeout_ms) <= 0) return signalled;
  for (std::size_t i = 0; i < waits.size(); ++i) signalled[i] = (waits[i].revents & POLLIN) != 0;
#endif
  return signalled;
}

}  // namespace hosthandles

#endif
