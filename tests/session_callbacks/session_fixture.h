// Sessions for callback tests: records published in the session table, their host
// handles pipes that the test feeds and drains, and a recorder of trace output.
#ifndef TESTS_SESSION_CALLBACKS_SESSION_FIXTURE_H
#define TESTS_SESSION_CALLBACKS_SESSION_FIXTURE_H

#include "platform/host_stat.h"
#include "session/host_io_callbacks.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "include/cruntime.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "session/console_handles.h"
#include "session/library_state.h"
#include "session/session_table.h"

namespace crt_test {

// What the debugger output stream received, one entry per output.
class TraceRecorder {
 public:
  TraceRecorder() {
    platform::debug_output_set_sink(&TraceRecorder::record, this);
    session::gCrtDebug.store(1);
  }
  ~TraceRecorder() {
    session::gCrtDebug.store(0);
    platform::debug_output_set_sink(nullptr, nullptr);
  }
  std::vector<std::string> outputs() {
    std::lock_guard<std::mutex> guard(lock_);
    return outputs_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_.clear();
  }

 private:
  static void record(const char* text, std::size_t length, void* context) {
    auto* self = static_cast<TraceRecorder*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->outputs_.emplace_back(text, length);
  }
  std::mutex lock_;
  std::vector<std::string> outputs_;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // What is waiting in the pipe now, without blocking.
  std::string drain() const {
    std::string got;
    for (;;) {
      pollfd p{read_end, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return got;
      char buffer[512];
      ssize_t n = ::read(read_end, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void put(const std::string& text) const {
    ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
};

// Whether an eventfd has been signalled (without consuming it).
inline bool is_signalled(std::intptr_t event) {
  pollfd p{static_cast<int>(event), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// One live session whose standard streams are pipes.
struct TestSession {
  Pipe input;   // the test writes, the session reads
  Pipe output;  // the session writes, the test reads
  Pipe error;
  int exit_event = -1;
  session::SessionRecord* record = nullptr;
  std::int32_t node = 0;

  TestSession(std::int32_t node_number, std::uint32_t options) : node(node_number) {
    exit_event = ::eventfd(0, EFD_CLOEXEC);
    CrtSessionParams params{};
    params.options = options;
    params.host_stdin = input.read_end;
    params.host_stdout = output.write_end;
    params.host_stderr = error.write_end;
    params.exit_event = exit_event;
    params.node_number = node_number;
    record = session::session_new(params, 7, 0, nullptr);
    if (record == nullptr) return;
    record->crt.done_event = platform::event_create(true);
    session::session_table_exchange(node_number, record);
  }
  ~TestSession() {
    if (record != nullptr) session::session_retire(record);
    ::close(exit_event);
  }
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  std::uint32_t handle(session::ConsoleKind kind) const {
    return session::make_console_pseudo_handle(static_cast<std::uint32_t>(node), kind);
  }
  std::uint32_t in() const { return handle(session::kConsoleInput); }
  std::uint32_t out() const { return handle(session::kConsoleOutput); }
  std::uint32_t err() const { return handle(session::kConsoleError); }
};

}  // namespace crt_test

#endif
