// Sessions for callback tests: records published in the session table, their host
// handles pipes that the test feeds and drains (descriptors on Linux, HANDLE
// values on Windows), and a recorder of trace output.
#ifndef TESTS_SESSION_CALLBACKS_SESSION_FIXTURE_H
#define TESTS_SESSION_CALLBACKS_SESSION_FIXTURE_H

#include "platform/host_stat.h"
#include "session/host_io_callbacks.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/host_handles.h"
#include "tests/common/portable.h"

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
  hosthandles::Handle read_end = hosthandles::kNone;
  hosthandles::Handle write_end = hosthandles::kNone;
  Pipe() {
    if (!hosthandles::pipe_create(&read_end, &write_end)) read_end = write_end = hosthandles::kNone;
  }
  ~Pipe() {
    hosthandles::close(read_end);
    hosthandles::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // What is waiting in the pipe now, without blocking.
  std::string drain() const {
    std::string got;
    while (hosthandles::read_some(read_end, &got, 0) == hosthandles::Read::data) {
    }
    return got;
  }
  void put(const std::string& text) const { ASSERT_TRUE(hosthandles::write_all(write_end, text)); }
};

// Whether an event (an eventfd or an event HANDLE) has been signalled, leaving
// the signal in place.
inline bool is_signalled(std::intptr_t event) {
  return hosthandles::exit_event_signalled(static_cast<hosthandles::Handle>(event));
}

// A new file of `content` under the temporary directory; removed by the caller.
inline std::string make_temp_file(const std::string& prefix, const std::string& content) {
  static std::atomic<unsigned> made{0};
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     (prefix + std::to_string(testenv::pid()) + "-" + std::to_string(made++));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path.string();
}

// One live session whose standard streams are pipes.
struct TestSession {
  Pipe input;   // the test writes, the session reads
  Pipe output;  // the session writes, the test reads
  Pipe error;
  hosthandles::Handle exit_event = hosthandles::kNone;
  session::SessionRecord* record = nullptr;
  std::int32_t node = 0;

  TestSession(std::int32_t node_number, std::uint32_t options) : node(node_number) {
    exit_event = hosthandles::exit_event_create();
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
    hosthandles::close(exit_event);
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
