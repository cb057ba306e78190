// Fakes of the platform calls the message server makes: events, the debugger
// output stream, the process id and the profile reader.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "harness.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/wait_limits.h"

namespace hostcomm_test {
namespace {

// Events live in one table keyed by handle, and a single mutex guards the table, the flags and the
// counters; each event adds its own condition variable for its waiters. Debug output and profile
// queries are recorded in a second structure with a lock of its own. The functions in
// hostcomm_test let a test reset, inspect or inject failures into that state, while those in
// platform are what the server calls. Both sets work on the same two function-local statics, so a
// test must reset them to start from a known state.
struct FakeEvent {
  bool manual_reset = false;
  bool signalled = false;
  std::condition_variable changed;
};

struct EventTable {
  std::mutex mutex;
  // Shared ownership lets event_close erase an entry while a thread is still blocked on it: the
  // waiter holds its own reference, so the condition variable outlives the erase.
  std::map<platform::EventHandle, std::shared_ptr<FakeEvent>> events;
  platform::EventHandle next_handle = 100;
  int waiting = 0;
  long signals = 0;
  std::uint32_t fail_create_code = 0;
  int fail_waits = 0;
};

EventTable& event_table() {
  static EventTable table;
  return table;
}

struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::size_t> sizes;
  std::optional<std::int32_t> profile_output;
  std::vector<ProfileQuery> queries;
};

Output& output() {
  static Output out;
  return out;
}

}  // namespace

// The waiting count is left alone because blocked threads lower it themselves. next_handle also
// keeps rising, so a stale handle from an earlier test does not match a new event.
void events_reset() {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.events.clear();
  t.signals = 0;
  t.fail_create_code = 0;
  t.fail_waits = 0;
}

int events_open() {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return static_cast<int>(t.events.size());
}

int events_waiting() {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return t.waiting;
}

long events_signals() {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return t.signals;
}

bool events_signalled(std::intptr_t handle) {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.events.find(handle);
  return it != t.events.end() && it->second->signalled;
}

// The code stays in force until it is set to 0 or events_reset runs: meanwhile each event_create
// fails and event_last_error reports this value.
void events_fail_create(std::uint32_t error_code) {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.fail_create_code = error_code;
}

void events_fail_waits(int count) {
  EventTable& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.fail_waits = count;
}

// Clears what was recorded. The value given to profile_set_output is kept, so a test that needs
// the defaults back passes an empty optional there.
void output_reset() {
  Output& o = output();
  std::lock_guard<std::mutex> guard(o.mutex);
  o.lines.clear();
  o.sizes.clear();
  o.queries.clear();
}

std::vector<std::string> output_lines() {
  Output& o = output();
  std::lock_guard<std::mutex> guard(o.mutex);
  return o.lines;
}

std::vector<std::size_t> output_write_sizes() {
  Output& o = output();
  std::lock_guard<std::mutex> guard(o.mutex);
  return o.sizes;
}

bool output_wait_for(const std::string& text, int timeout_ms) {
  Output& o = output();
  std::unique_lock<std::mutex> lock(o.mutex);
  // The search covers lines written before the call too, so it returns at once if the text is
  // already there. To wait for a fresh occurrence, call output_reset first.
  return o.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const std::string& line : o.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

void profile_set_output(std::optional<std::int32_t> value) {
  Output& o = output();
  std::lock_guard<std::mutex> guard(o.mutex);
  o.profile_output = value;
}

std::vector<ProfileQuery> profile_queries() {
  Output& o = output();
  std::lock_guard<std::mutex> guard(o.mutex);
  return o.queries;
}

}  // namespace hostcomm_test

namespace platform {

using hostcomm_test::event_table;

// Kept per thread, for a serve handler that waits as a request does.
thread_local WaitLimits t_wait_limits;

void set_thread_wait_limits(const WaitLimits& limits) { t_wait_limits = limits; }

EventHandle event_create(bool manual_reset) {
  auto& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  if (t.fail_create_code != 0) return kInvalidEvent;
  auto event = std::make_shared<hostcomm_test::FakeEvent>();
  event->manual_reset = manual_reset;
  EventHandle handle = t.next_handle++;
  t.events[handle] = event;
  return handle;
}

bool event_signal(EventHandle handle) {
  auto& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.events.find(handle);
  if (it == t.events.end()) return false;
  // Counts signals, not wake-ups: three signals before a wait raise this by three, yet leave one
  // set flag, which releases a single auto-reset wait.
  ++t.signals;
  it->second->signalled = true;
  it->second->changed.notify_all();
  return true;
}

void event_reset(EventHandle handle) {
  auto& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.events.find(handle);
  if (it != t.events.end()) it->second->signalled = false;
}

WaitResult event_wait(EventHandle handle, bool manual_reset, std::int32_t timeout_ms) {
  auto& t = event_table();
  std::unique_lock<std::mutex> lock(t.mutex);
  auto it = t.events.find(handle);
  // A wait must name the kind the event was created with; a mismatch fails like an unknown handle.
  // Both are tested before the injected failures, so neither uses one up.
  if (it == t.events.end() || it->second->manual_reset != manual_reset) return WaitResult::failed;
  if (t.fail_waits > 0) {
    --t.fail_waits;
    return WaitResult::failed;
  }
  std::shared_ptr<hostcomm_test::FakeEvent> event = it->second;
  auto ready = [&] { return event->signalled; };
  // The mutex is held from here until the condition variable releases it, so a test that sees a
  // raised count in events_waiting knows the thread has really entered its wait.
  ++t.waiting;
  bool signalled = true;
  if (timeout_ms == kWaitForever) {
    event->changed.wait(lock, ready);
  } else {
    // With a timeout of 0 this is a poll: the flag is tested and the call returns without
    // blocking.
    signalled = event->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  --t.waiting;
  if (!signalled) return WaitResult::timed_out;
  // The first waiter to get the mutex consumes an auto-reset signal. Others woken by notify_all
  // find the flag cleared and go on waiting. A manual-reset event stays set until event_reset.
  if (!event->manual_reset) event->signalled = false;
  return WaitResult::signalled;
}

// The fake never spins.
WaitResult event_wait_without_spin(EventHandle handle, std::int32_t timeout_ms) {
  return event_wait(handle, false, timeout_ms);
}

// Its events keep no count.
bool event_wait_took_one() { return false; }

void event_close(EventHandle handle) {
  auto& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.events.erase(handle);
}

std::uint32_t event_last_error() {
  auto& t = event_table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return t.fail_create_code;
}

void debug_output_write(const char* text, std::size_t length) {
  auto& o = hostcomm_test::output();
  {
    std::lock_guard<std::mutex> guard(o.mutex);
    o.lines.emplace_back(text, length);
    // Pushed under the same lock as the line, so that entry i of both lists describes the same
    // write.
    o.sizes.push_back(length);
  }
  o.changed.notify_all();
}

int process_id() { return hostcomm_test::kTestPid; }

void thread_blocks_broken_pipe() {}

std::int32_t profile_get_int(const char* file_name, const char* section, const char* key,
                             std::int32_t default_value) {
  auto& o = hostcomm_test::output();
  std::lock_guard<std::mutex> guard(o.mutex);
  // The query is recorded whether or not a value was set; without one the caller gets its own
  // default back.
  o.queries.push_back({file_name, section, key, default_value});
  return o.profile_output.value_or(default_value);
}

}  // namespace platform

namespace hostcomm_test {

bool request_wait_until_cut_short(int timeout_ms) {
  // The limits are thread-local, so this must run on the thread that called
  // set_thread_wait_limits, such as from inside a serve handler.
  const platform::EventHandle cancel = platform::t_wait_limits.cancel;
  if (cancel == platform::kInvalidEvent) return false;
  // A timeout and a failed wait both give false. The cancel event has to be manual-reset, which
  // also leaves it set for other threads that wait on it.
  return platform::event_wait(cancel, true, timeout_ms) == platform::WaitResult::signalled;
}

}  // namespace hostcomm_test
