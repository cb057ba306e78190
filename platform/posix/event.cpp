// Events on Linux. An unnamed event is an eventfd descriptor (non-blocking,
// close-on-exec): signal adds 1 to its counter, an auto-reset wait takes the
// whole counter with one read, a manual-reset wait only polls for it. Because the
// handle is the descriptor itself, the DSP manager and host programs can signal
// it with write(2) and wait for it with poll(2). An auto-reset wait spins for a
// short, bounded time before it sleeps, and a signal from this process reaches
// a spinning waiter of this process without a system call (auto_reset_wait.h).
//
// A named event is a POSIX named semaphore "/<name>", or "/<ns>.<name>" when the
// environment variable QV_EVENT_NAMESPACE holds a namespace (letters, digits, '_'
// and '-', at most 64), so that processes that run side by side (parallel tests)
// keep their start events apart. The namespace is read once per process.
#include "platform/event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <string>

#include "platform/common/event_namespace.h"
#include "platform/posix/auto_reset_wait.h"
#include "platform/posix/eventfd_ops.h"

namespace platform {

struct NamedEvent {
  sem_t* semaphore;
  std::string os_name;
};

namespace {

using posix::Clock;
using posix::event_failed;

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

EventHandle event_create(bool manual_reset) {
  // Both kinds are the same descriptor; they differ in how they are waited on,
  // and an auto-reset one has in-process state for its spinning waiters.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    event_failed(errno);
    return kInvalidEvent;
  }
  if (manual_reset) {
    posix::auto_reset_closed(fd);
  } else {
    posix::auto_reset_opened(fd);
  }
  return fd;
}

bool event_signal(EventHandle event) {
  if (event < 0) return event_failed(EBADF);
  return posix::auto_reset_signal(static_cast<int>(event));
}

void event_reset(EventHandle event) {
  if (event < 0) {
    event_failed(EBADF);
    return;
  }
  posix::auto_reset_clear(static_cast<int>(event));
}

namespace {

WaitResult wait_on(EventHandle event, bool manual_reset, std::int32_t timeout_ms, bool spin) {
  if (event < 0) {
    event_failed(EBADF);
    return WaitResult::failed;
  }
  const int fd = static_cast<int>(event);
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  if (manual_reset) return posix::eventfd_poll(fd, forever, deadline);
  return posix::auto_reset_wait(fd, forever, deadline, spin);
}

}  // namespace

WaitResult event_wait(EventHandle event, bool manual_reset, std::int32_t timeout_ms) {
  return wait_on(event, manual_reset, timeout_ms, true);
}

WaitResult event_wait_without_spin(EventHandle event, std::int32_t timeout_ms) {
  return wait_on(event, false, timeout_ms, false);
}

bool event_wait_took_one() { return posix::auto_reset_took_one(); }

void event_close(EventHandle event) {
  if (event < 0) return;
  posix::auto_reset_closed(static_cast<int>(event));
  ::close(static_cast<int>(event));
}

std::uint32_t event_last_error() { return posix::last_event_error(); }

bool named_event_signal_existing(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) return event_failed(EINVAL);
  sem_t* sem = ::sem_open(os_name.c_str(), 0);
  if (sem == SEM_FAILED) return event_failed(errno);
  bool ok = ::sem_post(sem) == 0;
  if (!ok) event_failed(errno);
  ::sem_close(sem);
  return ok;
}

NamedEvent* named_event_create(const char* name) {
  std::string os_name = os_name_of(name);
  if (os_name.empty()) {
    event_failed(EINVAL);
    return nullptr;
  }
  sem_t* sem = ::sem_open(os_name.c_str(), O_CREAT, 0600, 0);
  if (sem == SEM_FAILED) {
    event_failed(errno);
    return nullptr;
  }
  auto* event = new (std::nothrow) NamedEvent{sem, std::move(os_name)};
  if (event == nullptr) {
    ::sem_close(sem);
    event_failed(ENOMEM);
  }
  return event;
}

WaitResult named_event_wait(NamedEvent* event, std::int32_t timeout_ms) {
  if (event == nullptr) {
    event_failed(EINVAL);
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
    event_failed(errno);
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
