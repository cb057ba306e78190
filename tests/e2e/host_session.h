// The host program's side of one session in the end-to-end tests: the caller's
// three handles (pipes, read by threads of their own) and the exit event.
#ifndef TESTS_E2E_HOST_SESSION_H
#define TESTS_E2E_HOST_SESSION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "include/cruntime.h"
#include "tests/common/host_handles.h"

namespace e2e {

inline constexpr std::int32_t kWaitMs = 20000;  // far above any healthy run, so only a hang trips it

using hosthandles::Handle;

// Everything read from a pipe, by a thread of its own, so that writers never
// block on a full pipe.
class Collector {
 public:
  explicit Collector(Handle fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Collector() {
    stop_.store(true);
    thread_.join();
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::string text() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }
  // Waits at most kWaitMs until the text holds `wanted`.
  bool wait_for(const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (text().find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_.size();
  }
  // Waits at most kWaitMs for the end of the data (every writer has gone).
  bool wait_closed() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!closed_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void run() {
    while (!stop_.load()) {
      std::string chunk;
      hosthandles::Read got = hosthandles::read_some(fd_, &chunk, 20);
      if (got == hosthandles::Read::end) break;  // every writer has gone
      if (got != hosthandles::Read::data) continue;
      std::lock_guard<std::mutex> guard(lock_);
      text_ += chunk;
    }
    closed_.store(true);
  }
  Handle fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex lock_;
  std::string text_;
  std::thread thread_;
};

struct Pipe {
  Handle read_end = hosthandles::kNone, write_end = hosthandles::kNone;
  Pipe() {
    if (!hosthandles::pipe_create(&read_end, &write_end)) read_end = write_end = hosthandles::kNone;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    hosthandles::close(read_end);
    read_end = hosthandles::kNone;
  }
  void close_write() {
    hosthandles::close(write_end);
    write_end = hosthandles::kNone;
  }
};

// The host side of one session: its caller's handles (pipes), its exit event.
struct Session {
  Pipe input, output, error;
  Handle exit_event = hosthandles::exit_event_create();
  std::unique_ptr<Collector> out, err;
  CrtSession* crt = nullptr;

  Session() {
    out = std::make_unique<Collector>(output.read_end);
    err = std::make_unique<Collector>(error.read_end);
  }
  ~Session() {
    out.reset();
    err.reset();
    hosthandles::close(exit_event);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CrtSessionParams params(std::int32_t node, std::uint32_t options) const {
    CrtSessionParams p{};
    p.options = options;
    p.host_stdin = input.read_end;
    p.host_stdout = output.write_end;
    p.host_stderr = error.write_end;
    p.exit_event = exit_event;
    p.node_number = node;
    return p;
  }
  void feed(const std::string& text) const {
    ASSERT_TRUE(hosthandles::write_all(input.write_end, text));
  }
  // Waits for the exit event and consumes it; false after kWaitMs.
  bool wait_exit_event() const { return hosthandles::exit_event_wait(exit_event, kWaitMs); }
  bool exit_event_signalled() const { return hosthandles::exit_event_signalled(exit_event); }
  // Closes the test's ends of the output pipes once the library is done with
  // them, and waits for what is still on the way.
  void finish_output() {
    output.close_write();
    error.close_write();
    out->wait_closed();
    err->wait_closed();
  }
};

}  // namespace e2e

#endif
