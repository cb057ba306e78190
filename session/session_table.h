// Sessions as the library keeps them: the record handed to the host program plus
// the library's own state, and the table of sessions by node number.
//
// Lifetime. A record is reference-counted: its creator holds one reference, and
// every callback that works for the session holds one (SessionRef) for its whole
// duration. The last reference closes the record's events, lets go of its console
// descriptors and frees it, so a record never goes away under a running callback.
//
// Shut-down. From session_begin_shutdown on (the start of cruntimeDestroy) the
// session's console reads return 0 without reading, and a console read that is
// already waiting wakes and returns 0. Other sessions are unaffected.
//
// Sharing. Callbacks read the record's fields without a lock: fill the record
// completely (options, host handles, events, console) before it is published with
// session_table_exchange. `exited` and `exit_code` are written while callbacks run,
// so they are accessed only through session_report_exit and session_exit_state.
#ifndef SESSION_SESSION_TABLE_H
#define SESSION_SESSION_TABLE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "include/cruntime.h"
#include "platform/console.h"
#include "platform/event.h"

namespace session {

inline constexpr std::int32_t kSessionSlots = 32;

// How long session_retire waits for callbacks in flight. Waiting console reads
// are woken at once; only an OS write blocked on a host handle can take this long.
inline constexpr std::chrono::milliseconds kSessionDrainBound{2000};

struct SessionRecord {
  CrtSession crt{};  // first member: the host program's pointer is &crt

  // Signalled by the shut-down; waiting console reads watch it. Owned.
  platform::EventHandle shutdown_event = platform::kInvalidEvent;
  std::atomic<bool> shut_down{false};

  // The console descriptors this session uses, when it took the process's console.
  // Let go of by the last reference.
  platform::ConsoleStreams console{};
  bool holds_console = false;

  std::mutex lock;  // guards the members below, and crt.exited and crt.exit_code
  std::condition_variable idle;
  std::int32_t references = 1;  // the creator's, plus one per callback in flight
  bool retired = false;         // after session_retire: the caller's objects are off limits
};

// gCrtSessions: one record per node number, null for none. Written only through
// the functions below, under the table's lock.
extern std::atomic<SessionRecord*> gCrtSessions[kSessionSlots];

// A new record as cruntimeCreate fills it: options, host handles, exit_event and
// node_number from `params`; dsp_number, argc and argv from the arguments;
// registered 0, exited 0, exit_code -1, done_event kInvalidEvent; with its
// shut-down event. The record owns `crt.done_event` once one is stored there: the
// last reference closes it. Null when memory or the event cannot be had.
SessionRecord* session_new(const CrtSessionParams& params, std::int32_t dsp_number, std::int32_t argc,
                           char** argv);

// Drops one reference; the last one releases the record.
void session_release(SessionRecord* record);

// The record behind a pointer the host program got from cruntimeCreate.
SessionRecord* session_from_public(CrtSession* session);

// Stores `record` (or null) in slot `node` (0..31) and returns what the slot held.
SessionRecord* session_table_exchange(std::int32_t node, SessionRecord* record);

// Empties every slot without touching the records (cruntimeInit).
void session_table_clear();

// Holds a session for the length of one callback.
class SessionRef {
 public:
  SessionRef() = default;
  explicit SessionRef(SessionRecord* record) : record_(record) {}
  ~SessionRef() { reset(); }
  SessionRef(SessionRef&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  SessionRef& operator=(SessionRef&& other) noexcept;
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;

  explicit operator bool() const { return record_ != nullptr; }
  SessionRecord* operator->() const { return record_; }
  SessionRecord& operator*() const { return *record_; }
  void reset();

 private:
  SessionRecord* record_ = nullptr;
};

// The session in slot `node`, held; empty for an empty slot or a number of 32 or more.
SessionRef acquire_session(std::uint32_t node);

// The session's console reads end from now on (see above). Idempotent.
void session_begin_shutdown(SessionRecord* record);

// Ends the creator's hold, for cruntimeDestroy and cruntimeCreate's failure path:
// empties the record's slot if it still holds this record, begins the shut-down,
// waits up to `bound` for the callbacks in flight, then marks the record retired
// (from then on the caller's exit_event is never signalled) and drops the
// creator's reference. True when no callback was left running; otherwise the
// last of them releases the record.
bool session_retire(SessionRecord* record, std::chrono::milliseconds bound = kSessionDrainBound);

// The title of a session's own console.
inline constexpr const char* kConsoleTitle = "Quarvis Console";

// Gives the session the process's console (creating it if the process has none):
// titled kConsoleTitle, 80 columns by `rows` rows when `rows` is positive. On
// success the session's three host handles are the console's and the record holds
// them until its last reference; false leaves the caller's handles in place.
// Call before the record is published.
bool session_attach_console(SessionRecord& record, std::int32_t rows);

// Records the program's exit: exit_code and exited, as one change.
void session_report_exit(SessionRecord& record, std::int32_t exit_code);

struct ExitState {
  std::int32_t exited;
  std::int32_t exit_code;
};
ExitState session_exit_state(SessionRecord& record);

// Signals the caller's exit_event unless the record is retired; false if not signalled.
bool session_signal_exit_event(SessionRecord& record);

namespace testing {
// The next session_new finds no memory for its record (a test seam; the library
// never calls it).
void fail_next_record_allocation();
}  // namespace testing

}  // namespace session

#endif
