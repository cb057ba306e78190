// Events on Linux. An unnamed event is an eventfd descriptor (non-blocking,
// close-on-exec): signal adds 1 to its counter, an auto-reset wait takes the
// whole counter with one read, a manual-reset wait only polls for it. Because the
// handle is the descriptor itself, the DSP manager and host programs can signal
// it with write(2) and wait for it with poll(2).
//
// A named event is a POSIX named semaphore "/<name>", or "/<ns>.<name>" when the
// environment variable QV_EVENT_NAMESPACE holds a namespace (letters, digits, '_'
// and '-', at most 64), so that processes that run side by side (parallel tests)
// keep their start events apart. The namespace is read once per process.
#include "platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

namespace platform {

struct NamedEvent {
  sem_t* semaphore;
  std::string os_name;
};

namespace {

thread_local std::uint32_t t_last_error = 0;

bool fail(int error) {
  t_last_error = static_cast<std::uint32_t>(error);
  return false;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(2): -1 waits forever.
int remaining_ms(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is readable. signalled, timed_out or failed.
WaitResult poll_readable(int fd, bool forever, Clock::time_point deadline) {
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, remaining_ms(forever, deadline));
    if (rc > 0) {
      if (pfd.revents & POLLNVAL) {
        fail(EBADF);
        return WaitResult::failed;
      }
      if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) return WaitResult::signalled;
    } else if (rc == 0) {
      return WaitResult::timed_out;
    } else if (errno != EINTR) {
      fail(errno);
      return WaitResult::failed;
    }
  }
}

// Takes the whole counter. 1 taken, 0 nothing there, -1 error.
int take_counter(int fd) {
  std::uint64_t value = 0;
  for (;;) {
    ssize_t n = ::read(fd, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    fail(n < 0 ? errno : EIO);
    return -1;
  }
}

bool namespace_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

const std::string& event_namespace() {
  static std::string ns;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* value = std::getenv("QV_EVENT_NAMESPACE");
    if (value == nullptr) return;
    std::string candidate(value);
    if (candidate.empty() || candidate.size() > 64) return;
    for (char c : candidate)
      if (!namespace_char_ok(c)) return;
    ns = candidate;
  });
  return ns;
}

// The semaphore name of a named event; empty when the name cannot be one.
std::string os_name_of(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  std::string result = "/";
  if (!event_namespace().empty()) result += event_namespace() + ".";
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') return {};
    result += *p;
  }
  // NAME_MAX (255) less the "sem." that glibc puts in front of the file name.
  if (result.size() > 251) return {};
  return result;
}

}  // namespace

EventHandle event_create(bool /*manual_reset*/) {
  // Both kinds are the same descriptor; they differ only in how they are waited on.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    fail(errno);
    return kInvalidEvent;
  }
  return fd;
}

bool event_signal(EventHandle event) {
  if (event < 0) return fail(EBADF);
  const std::uint64_t one = 1;
  for (;;) {
    ssize_t n = ::write(static_cast<int>(event), &one, sizeof one);
    if (n == static_cast<ssize_t>(sizeof one)) return true;
    if (n < 0 && errno == EINTR) continue;
    // A full counter is as signalled as an event can be.
    if (n < 0 && errno == EAGAIN) return true;
    return fail(n < 0 ? errno : EIO);
  }
}

void event_reset(EventHandle event) {
  if (event < 0) {
    fail(EBADF);
    return;
  }
  take_counter(static_cast<int>(event));
}

WaitResult event_wait(EventHandle event, bool manual_reset, std::int32_t timeout_ms) {
  if (event < 0) {
    fail(EBADF);
    return WaitResult::failed;
  }
  const int fd = static_cast<int>(event);
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  if (manual_reset) return poll_readable(fd, forever, deadline);
  // Several waiters may wake for one signal; only the one whose read takes the
  // counter is released, the others go back to waiting.
  for (;;) {
    int taken = take_counter(fd);
    if (taken > 0) return WaitResult::signalled;
    if (taken < 0) return WaitResult::failed;
    WaitResult r = poll_readable(fd, forever, deadline);
    if (r != WaitResult::signalled) return r;
  }
}

void event_close(EventHandle event) {
  if (event >= 0) ::close(static_cast<int>(event));
}

std::uint32_t event_last_error() { return t_last_error; }

bool named_event_signal_existing(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) return fail(EINVAL);
  sem_t* sem = ::sem_open(os_name.c_str(), 0);
  if (sem == SEM_FAILED) return fail(errno);
  bool ok = ::sem_post(sem) == 0;
  if (!ok) fail(errno);
  ::sem_close(sem);
  return ok;
}

NamedEvent* named_event_create(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) {
    fail(EINVAL);
    return nullptr;
  }
  sem_t* sem = ::sem_open(os_name.c_str(), O_CREAT, 0600, 0);
  if (sem == SEM_FAILED) {
    fail(errno);
    return nullptr;
  }
  auto* event = new (std::nothrow) NamedEvent{sem, std::move(os_name)};
  if (event == nullptr) {
    ::sem_close(sem);
    fail(ENOMEM);
  }
  return event;
}

WaitResult named_event_wait(NamedEvent* event, std::int32_t timeout_ms) {
  if (event == nullptr) {
    fail(EINVAL);
    return WaitResult::failed;
  }
  timespec until{};
  if (timeout_ms >= 0) {
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    int rc = timeout_ms < 0 ? ::sem_wait(event->semaphore)
                            : ::sem_clockwait(event->semaphore, CLOCK_MONOTONIC, &until);
    if (rc == 0) break;
    if (errno == EINTR) continue;
    if (errno == ETIMEDOUT) return WaitResult::timed_out;
    fail(errno);
    return WaitResult::failed;
  }
  // An event, not a counter: signals that piled up before this wait count as one.
  while (::sem_trywait(event->semaphore) == 0) {
  }
  return WaitResult::signalled;
}

void named_event_close(NamedEvent* event, bool remove_name) {
  if (event == nullptr) return;
  ::sem_close(event->semaphore);
  if (remove_name) ::sem_unlink(event->os_name.c_str());
  delete event;
}

}  // namespace platform
