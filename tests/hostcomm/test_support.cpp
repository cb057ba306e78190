/*
 * Shared helpers for the host-communication tests: a gate that holds requests in service, text and
 * message builders, bounded polling, and the fixture's life cycle. SetUp clears the fakes' state,
 * start brings the layer up on a given number of DSPs, add_node registers nodes on it, and
 * TearDown undoes what is still up. Waits here are bounded by kBoundMs, so a hang becomes a failed
 * expectation.
 */
#include "test_support.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace hostcomm_test {

void Gate::open() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

// Counts the caller as held before it blocks, so wait_held sees it. Once open, later callers go
// straight through; false means the wait timed out, after twice the bound wait_held uses.
bool Gate::pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++held_;
  changed_.notify_all();
  bool opened = changed_.wait_for(lock, std::chrono::milliseconds(2 * kBoundMs), [&] { return open_; });
  --held_;
  return opened;
}

bool Gate::wait_held(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return held_ >= count; });
}

std::string format(const char* fmt, ...) {
  // Longer text is cut to 2047 characters.
  char buffer[2048];
  va_list arguments;
  va_start(arguments, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, arguments);
  va_end(arguments);
  return buffer;
}

std::string hex(const void* pointer) {
  return format("%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
}

QvmanMessage message_for(std::uint32_t block) {
  QvmanMessage message{};
  message.word[0] = block;
  // The block is mixed into the other words so that replies can be told apart: block 0x1000 gives
  // 0xA0001001 to 0xA0001005.
  for (int i = 1; i < 6; ++i) message.word[i] = 0xA0000000u + block + static_cast<std::uint32_t>(i);
  return message;
}

std::vector<std::string> lines_with(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : output_lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HostcommTest::SetUp() {
  board_reset(0);
  requests_reset();
  output_reset();
  events_reset();
  profile_set_output(std::nullopt);
}

void HostcommTest::TearDown() {
  // Opened before the layer is shut down, since QV1IF_term would otherwise wait for a request
  // still held at the gate.
  gate_.open();
  requests_set_serve_handler(nullptr);
  if (layer_up_) QV1IF_term();
  EXPECT_EQ(board_misuse(), 0) << "a released channel or DSP handle was used";
}

void HostcommTest::start(std::int32_t dsp_count, std::optional<std::int32_t> debug,
                         std::int32_t endianness, bool serve) {
  board_reset(dsp_count);
  profile_set_output(debug);
  ASSERT_EQ(init_layer(endianness), 1);
  // Set before serving starts, so TearDown still shuts the layer down if that assertion fails.
  layer_up_ = true;
  if (serve) {
    ASSERT_EQ(QV1IF_start_serving(), 1);
  }
}

std::int32_t HostcommTest::add_node(std::int32_t node_number, std::int32_t dsp_number) {
  static char window[256];
  const char* argv[] = {"prog", "arg"};
  return QV1IF_add_node_info(node_number, 2, argv, 0x05A5A5A, 0x15A5A5A, 0x25A5A5A, window, 0x1000,
                             0x1100, dsp_number);
}

void HostcommTest::settle(std::int32_t node_number) {
  ASSERT_TRUE(QV1IF_wait_node_idle(node_number, kBoundMs));
}

}  // namespace hostcomm_test
