// Waits under a thread's limits: the cancel event and the bound end a select
// with no sets, a console read, and on Linux a FIFO's open, read and write,
// with EINTR; a wait that its own time-out or data ends first is unaffected.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/event.h"
#include "platform/file.h"
#include "platform/handle_io.h"
#include "platform/socket_layer.h"
#include "platform/sockets.h"
#include "platform/wait_limits.h"
#include "tests/common/host_handles.h"
#include "tests/common/scratch_directory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far above a cut-short wait's few milliseconds, far below "for ever".
constexpr auto kPromptly = 2000ms;

// Gives a test a cancel event and two ways to limit the calling thread's own waits: cancel_after
// for the event, bound for a time. Both replace the thread's whole WaitLimits, so the later call
// wins, and the limits stay in force until they are replaced again or TearDown clears them.
class WaitLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cancel_ = platform::event_create(true);
    ASSERT_NE(cancel_, platform::kInvalidEvent);
  }
  void TearDown() override {
    // The signalling thread uses cancel_, so it must be finished before the event is closed below.
    // Tests that called only bound never started it, hence the joinable check.
    if (signaller_.joinable()) signaller_.join();
    // The limits belong to the thread, not to the fixture: left in place, they would carry a
    // closed event into the next test run on this thread.
    platform::set_thread_wait_limits(platform::WaitLimits{});
    platform::event_close(cancel_);
  }
  // The calling thread's waits end with `cancel_`, which another thread signals
  // after `delay`.
  void cancel_after(std::chrono::milliseconds delay) {
    // Set here and not in the lambda, because the limits apply to the thread that sets them and
    // the waiting is done by the caller.
    platform::set_thread_wait_limits(platform::WaitLimits{cancel_, platform::kWaitForever});
    // Assigning to a std::thread that is still joinable terminates the program, so a test can call
    // cancel_after once unless it joins signaller_ first.
    signaller_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      platform::event_signal(cancel_);
    });
  }
  static void bound(std::int32_t ms) {
    platform::set_thread_wait_limits(platform::WaitLimits{platform::kInvalidEvent, ms});
  }

  platform::EventHandle cancel_ = platform::kInvalidEvent;
  std::thread signaller_;
};

TEST_F(WaitLimitsTest, SleepEndsWithItsTimeOutTheCancelOrTheBound) {
  EXPECT_EQ(platform::wait_limited_sleep(1), platform::WaitEnd::ready);
  bound(20);
  EXPECT_EQ(platform::wait_limited_sleep(1), platform::WaitEnd::ready) << "its own time-out comes first";
  // With no time-out of its own, this sleep can end only through the 20 ms bound, which is still
  // set from above.
  EXPECT_EQ(platform::wait_limited_sleep(platform::kWaitForever), platform::WaitEnd::cut_short);
  cancel_after(10ms);
  const auto start = Clock::now();
  // cancel_after has replaced the 20 ms bound with kWaitForever, so here it is the event that cuts
  // the sleep short.
  EXPECT_EQ(platform::wait_limited_sleep(INT32_MAX), platform::WaitEnd::cut_short);
  EXPECT_LT(Clock::now() - start, kPromptly);
}

TEST_F(WaitLimitsTest, SelectWithNoSetsIsASleepTheCancelCutsShort) {
  ASSERT_TRUE(platform::socket_layer_start());
  const platform::SocketTimeout forever{INT32_MAX, 0};
  cancel_after(20ms);
  const auto start = Clock::now();
  EXPECT_EQ(platform::socket_select(nullptr, nullptr, nullptr, &forever), -1);
  EXPECT_LT(Clock::now() - start, kPromptly);
  const platform::SocketTimeout short_one{0, 1000};
  // The same short select returns 0 two lines further down, once the limits are cleared; the -1
  // here comes from the event that already ended the first select.
  EXPECT_EQ(platform::socket_select(nullptr, nullptr, nullptr, &short_one), -1) << "the cancel stays signalled";
  platform::set_thread_wait_limits(platform::WaitLimits{});
  EXPECT_EQ(platform::socket_select(nullptr, nullptr, nullptr, &short_one), 0);
  platform::socket_layer_cleanup();
}

TEST_F(WaitLimitsTest, ConsoleReadEndsWithTheThreadsCancel) {
  hosthandles::Handle ends[2];
  ASSERT_TRUE(hosthandles::pipe_create(&ends[0], &ends[1]));
  cancel_after(20ms);
  char buffer[8];
  // The call gets no cancel event of its own, nothing is written and the write end stays open, so
  // neither data nor an end of file can finish this read. Only the thread's limits can.
  EXPECT_EQ(platform::console_read(ends[0], buffer, sizeof buffer, platform::kInvalidEvent),
            platform::kReadCancelled);
  for (hosthandles::Handle h : ends) hosthandles::close(h);
}

#if !defined(_WIN32)
// FIFOs on Linux: opens, reads and writes wait only under the limits.
class FifoWaits : public WaitLimitsTest {
 protected:
  // The base SetUp creates the event first; the FIFO is then made inside the scratch directory,
  // which already exists as a member.
  void SetUp() override {
    WaitLimitsTest::SetUp();
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    WaitLimitsTest::TearDown();
  }
  testenv::ScratchDirectory scratch_{"qvcrt-fifo-waits"};
  // Initialised from scratch_, so it must stay declared after it.
  std::string path_ = scratch_.path() + "/fifo";
  // The test's own descriptor for the FIFO's other side; -1 while a test has not opened one, which
  // TearDown checks before closing.
  int peer_ = -1;
};

TEST_F(FifoWaits, OpensWithoutTheOtherSideEndWithTheLimits) {
  struct Case {
    const char* name;
    std::int32_t flags;
  };
  // Nobody holds the FIFO yet, so an open for either direction would wait for a partner without
  // end; the 30 ms bound turns that wait into -1 with EINTR.
  for (const Case& c : {Case{"read", platform::host_open::kReadOnly}, Case{"write", platform::host_open::kWriteOnly}}) {
    SCOPED_TRACE(c.name);
    bound(30);
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(platform::file_open(path_.c_str(), c.flags, 0), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(Clock::now() - start, kPromptly);
  }
  // With a reader there, a write-only open succeeds and stays a waiting kind.
  peer_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A non-blocking read-only open of a FIFO succeeds without a writer, so the test can supply the
  // reader from this same thread.
  ASSERT_GE(peer_, 0);
  const std::int32_t fd = platform::file_open(path_.c_str(), platform::host_open::kWriteOnly, 0);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::file_may_wait(fd));
  EXPECT_EQ(platform::file_write(fd, "abc", 3), 3);
  char got[4] = {};
  EXPECT_EQ(::read(peer_, got, sizeof got), 3);
  platform::file_close(fd);
}

TEST_F(FifoWaits, AReadWithoutDataEndsWithTheCancelAndOneWithDataReads) {
  // A read-only open returns once a writer has written (or come and gone).
  peer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // On Linux an O_RDWR open of a FIFO needs no partner and holds both sides. That lets the test
  // write first, and it keeps a writer present for the rest of the test.
  ASSERT_GE(peer_, 0);
  ASSERT_EQ(::write(peer_, "x", 1), 1);
  const std::int32_t fd = platform::file_open(path_.c_str(), platform::host_open::kReadOnly, 0);
  ASSERT_GE(fd, 0);
  char buffer[8];
  EXPECT_EQ(platform::file_read(fd, buffer, sizeof buffer), 1);
  cancel_after(20ms);
  errno = 0;
  // The "x" is already consumed and peer_ still counts as a writer, so the read finds an empty
  // FIFO and waits instead of returning 0 for end of file.
  EXPECT_EQ(platform::file_read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EINTR);
  // The event stays signalled, so the limits are cleared to let the last read depend on its data
  // alone.
  platform::set_thread_wait_limits(platform::WaitLimits{});
  ASSERT_EQ(::write(peer_, "hi", 2), 2);
  EXPECT_EQ(platform::file_read(fd, buffer, sizeof buffer), 2);
  platform::file_close(fd);
}

TEST_F(FifoWaits, RegularFilesDoNotWait) {
  const std::string file = scratch_.path() + "/plain";
  const std::int32_t fd =
      platform::file_open(file.c_str(), platform::host_open::kReadWrite | platform::host_open::kCreate, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(platform::file_may_wait(fd));
  // A descriptor that is not open is reported as not waiting, instead of as an error.
  EXPECT_FALSE(platform::file_may_wait(-1));
  platform::file_close(fd);
}
#endif

}  // namespace
