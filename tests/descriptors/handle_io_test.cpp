// Reads and writes on host handles: a waiting read ends when its cancel event is
// signalled; broken pipes report failure instead of a signal.
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/handle_io.h"

namespace {

using namespace std::chrono_literals;

class HandlePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    cancel_ = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel_, 0);
  }
  void TearDown() override {
    for (int fd : ends_)
      if (fd >= 0) ::close(fd);
    ::close(cancel_);
  }
  void signal_cancel() {
    std::uint64_t one = 1;
    ASSERT_EQ(::write(cancel_, &one, sizeof one), 8);
  }
  int ends_[2] = {-1, -1};
  int cancel_ = -1;
};

TEST_F(HandlePipe, ReadsWhatArrivesAndZeroAtEnd) {
  ASSERT_EQ(::write(ends_[1], "line\n", 5), 5);
  char buffer[16];
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, cancel_), 5);
  EXPECT_EQ(platform::console_read(ends_[0], buffer, 0, cancel_), 0);
  ::close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, platform::kInvalidEvent), 0);
}

TEST_F(HandlePipe, ASignalledCancelWinsOverWaitingInput) {
  ASSERT_EQ(::write(ends_[1], "x", 1), 1);
  signal_cancel();
  char buffer[4];
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, cancel_), platform::kReadCancelled);
  EXPECT_EQ(::read(ends_[0], buffer, sizeof buffer), 1);  // the input is still there
}

TEST_F(HandlePipe, AWaitingReadEndsWhenCancelled) {
  char buffer[4];
  auto reader = std::async(std::launch::async,
                           [&] { return platform::console_read(ends_[0], buffer, sizeof buffer, cancel_); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  signal_cancel();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), platform::kReadCancelled);
}

// Two readers wait on one handle and one line arrives: the reader left without it
// goes on waiting where its cancel still reaches it.
TEST_F(HandlePipe, OnlyOneOfTwoWaitingReadersTakesALine) {
  int second_cancel = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(second_cancel, 0);
  char a[4];
  char b[4];
  auto first = std::async(std::launch::async, [&] { return platform::console_read(ends_[0], a, 1, cancel_); });
  auto second = std::async(std::launch::async, [&] { return platform::console_read(ends_[0], b, 1, second_cancel); });
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::write(ends_[1], "x", 1), 1);
  std::uint64_t one = 1;
  // Whichever reader did not get the byte is still waiting; cancel both.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (first.wait_for(1ms) != std::future_status::ready && second.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(::write(cancel_, &one, sizeof one), 8);
  ASSERT_EQ(::write(second_cancel, &one, sizeof one), 8);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  std::int32_t results[2] = {first.get(), second.get()};
  EXPECT_EQ(results[0] + results[1], 1 + platform::kReadCancelled);
  ::close(second_cancel);
}

TEST_F(HandlePipe, AnInvalidHandleFails) {
  char buffer[4];
  int closed = ::dup(ends_[0]);
  ::close(closed);
  EXPECT_EQ(platform::console_read(closed, buffer, sizeof buffer, cancel_), platform::kReadFailed);
  EXPECT_EQ(platform::handle_write(closed, "x", 1), -1);
}

TEST_F(HandlePipe, WriteIsOneWriteAndABrokenPipeFailsQuietly) {
  EXPECT_EQ(platform::handle_write(ends_[1], "hello", 5), 5);
  char buffer[8];
  EXPECT_EQ(::read(ends_[0], buffer, sizeof buffer), 5);
  ::close(ends_[0]);
  ends_[0] = -1;
  errno = 0;
  EXPECT_EQ(platform::handle_write(ends_[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
