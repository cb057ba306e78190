/*
 * Keeps each session's record alive while something uses it and takes it out of reach when the
 * session ends. A record starts with one reference, is put in its node's slot, and is then found
 * through acquire_session, which adds a reference for the caller. session_retire empties the slot
 * first, so that the count can only fall from there, then wakes waiting reads and waits for the
 * callbacks. Code that needs both locks takes the table's before the record's.
 */
#include "session/session_table.h"

#include <new>
#include <type_traits>

namespace session {

std::atomic<SessionRecord*> gCrtSessions[kSessionSlots] = {};

namespace {

// The record must be reachable from the pointer the host program holds.
static_assert(std::is_standard_layout_v<SessionRecord>);

// Held while a slot is read and its record's reference taken, so that a record
// cannot be retired between the two.
std::mutex table_lock;

// Runs once no reference is left and with record->lock free, since the delete destroys that mutex.
// The caller's exit_event is not closed here: the record only borrows it.
void release_record(SessionRecord* record) {
  if (record->holds_console) platform::console_unhold(record->console);
  if (record->crt.done_event != platform::kInvalidEvent) platform::event_close(record->crt.done_event);
  if (record->shutdown_event != platform::kInvalidEvent) platform::event_close(record->shutdown_event);
  delete record;
}

bool valid_slot(std::int32_t node) { return node >= 0 && node < kSessionSlots; }

std::atomic<bool> g_fail_next_record{false};

SessionRecord* allocate_record() {
  if (g_fail_next_record.exchange(false)) return nullptr;
  return new (std::nothrow) SessionRecord;
}

}  // namespace

SessionRecord* session_new(const CrtSessionParams& params, std::int32_t dsp_number, std::int32_t argc,
                           char** argv) {
  SessionRecord* record = allocate_record();
  if (record == nullptr) return nullptr;
  record->shutdown_event = platform::event_create(true);
  if (record->shutdown_event == platform::kInvalidEvent) {
    delete record;
    return nullptr;
  }
  CrtSession& s = record->crt;
  s.options = params.options;
  s.host_stdin = params.host_stdin;
  s.host_stdout = params.host_stdout;
  s.host_stderr = params.host_stderr;
  s.exit_event = params.exit_event;
  s.node_number = params.node_number;
  s.dsp_number = dsp_number;
  s.argc = argc;
  s.argv = argv;
  s.done_event = platform::kInvalidEvent;
  s.exit_code = -1;
  s.registered = 0;
  s.exited = 0;
  return record;
}

void session_release(SessionRecord* record) {
  if (record == nullptr) return;
  bool last;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    last = --record->references == 0;
    // Notified with the lock still held: once it is free, another thread may drop the last
    // reference and delete the record together with this condition variable.
    if (!last) record->idle.notify_all();
  }
  if (last) release_record(record);
}

SessionRecord* session_from_public(CrtSession* session) {
  // Pointer-interconvertible: crt is the first member of a standard-layout record.
  return reinterpret_cast<SessionRecord*>(session);
}

// Reference counts stay as they are, so the caller must still deal with a record that comes back.
// Null means either an empty slot or a node outside the table.
SessionRecord* session_table_exchange(std::int32_t node, SessionRecord* record) {
  if (!valid_slot(node)) return nullptr;
  std::lock_guard<std::mutex> guard(table_lock);
  return gCrtSessions[node].exchange(record);
}

void session_table_clear() {
  std::lock_guard<std::mutex> guard(table_lock);
  for (auto& slot : gCrtSessions) slot.store(nullptr);
}

SessionRef& SessionRef::operator=(SessionRef&& other) noexcept {
  if (this != &other) {
    reset();
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

void SessionRef::reset() {
  session_release(record_);
  record_ = nullptr;
}

SessionRef acquire_session(std::uint32_t node) {
  if (node >= static_cast<std::uint32_t>(kSessionSlots)) return SessionRef();
  std::lock_guard<std::mutex> guard(table_lock);
  SessionRecord* record = gCrtSessions[node].load();
  if (record == nullptr) return SessionRef();
  std::lock_guard<std::mutex> record_guard(record->lock);
  ++record->references;
  return SessionRef(record);
}

void session_begin_shutdown(SessionRecord* record) {
  if (record->shut_down.exchange(true)) return;
  platform::event_signal(record->shutdown_event);
}

bool session_retire(SessionRecord* record, std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> guard(table_lock);
    std::int32_t node = record->crt.node_number;
    if (valid_slot(node)) {
      SessionRecord* expected = record;
      // Cleared only while the slot still points at this record. After session_table_clear or
      // another exchange it may be empty or hold a different session, which must stay.
      gCrtSessions[node].compare_exchange_strong(expected, nullptr);
    }
  }
  session_begin_shutdown(record);
  bool drained;
  bool last;
  {
    std::unique_lock<std::mutex> guard(record->lock);
    // With two callbacks running the count is 3, and the wait ends once it reaches 1. If the bound
    // passes first, the creator's reference is dropped all the same and the last callback's
    // session_release frees the record.
    drained = record->idle.wait_for(guard, bound, [record] { return record->references == 1; });
    record->retired = true;
    last = --record->references == 0;
  }
  if (last) release_record(record);
  return drained;
}

bool session_attach_console(SessionRecord& record, std::int32_t rows) {
  // A repeated call must not take a second hold, because release_record gives back just one.
  if (record.holds_console) return true;
  if (!platform::console_acquire(kConsoleTitle, rows, &record.console)) return false;
  record.holds_console = true;
  record.crt.host_stdin = record.console.input;
  record.crt.host_stdout = record.console.output;
  record.crt.host_stderr = record.console.error;
  return true;
}

void session_report_exit(SessionRecord& record, std::int32_t exit_code) {
  std::lock_guard<std::mutex> guard(record.lock);
  record.crt.exit_code = exit_code;
  record.crt.exited = 1;
}

ExitState session_exit_state(SessionRecord& record) {
  std::lock_guard<std::mutex> guard(record.lock);
  return ExitState{record.crt.exited, record.crt.exit_code};
}

bool session_signal_exit_event(SessionRecord& record) {
  std::lock_guard<std::mutex> guard(record.lock);
  // session_retire sets this flag under the same lock, so a signal is either finished before the
  // retirement or not sent, and the caller's event is left alone afterwards.
  if (record.retired) return false;
  return platform::event_signal(record.crt.exit_event);
}

namespace testing {
void fail_next_record_allocation() { g_fail_next_record.store(true); }
}  // namespace testing

}  // namespace session
