// The host program's side of one session in the end-to-end tests: the caller's
// three handles (pipes, read by threads of their own) and the exit event.
#ifndef TESTS_E2E_HOST_SESSION_H
#define TESTS_E2E_HOST_SESSION_H

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "include/cruntime.h"

namespace e2e {

inline constexpr std::int32_t kWaitMs = 20000;  // far above any healthy run, so only a hang trips it

// Everything read from a descriptor, by a thread of its own, so that writers
// never block on a full pipe.
class Collector {
 public:
  explicit Collector(int fd) : fd_(fd), thread_([this] { run(); }) {}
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
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0) break;  // every writer has gone
        continue;
      }
      std::lock_guard<std::mutex> guard(lock_);
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    closed_.store(true);
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex lock_;
  std::string text_;
  std::thread thread_;
};

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// The host side of one session: its caller's handles (pipes), its exit event.
struct Session {
  Pipe input, output, error;
  int exit_event = ::eventfd(0, EFD_CLOEXEC);
  std::unique_ptr<Collector> out, err;
  CrtSession* crt = nullptr;

  Session() {
    out = std::make_unique<Collector>(output.read_end);
    err = std::make_unique<Collector>(error.read_end);
  }
  ~Session() {
    out.reset();
    err.reset();
    ::close(exit_event);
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
    ASSERT_EQ(::write(input.write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Waits for the exit event and consumes it; false after kWaitMs.
  bool wait_exit_event() const {
    pollfd p{exit_event, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) != 1) return false;
    std::uint64_t value = 0;
    return ::read(exit_event, &value, sizeof value) == sizeof value && value == 1;
  }
  bool exit_event_signalled() const {
    pollfd p{exit_event, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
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
