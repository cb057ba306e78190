// The platform's events: eventfd semantics for unnamed events, named semaphores
// for named ones (on Windows: event objects, named or not).
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "tests/common/portable.h"

namespace {

using platform::EventHandle;
using platform::WaitResult;

// The platform's codes for a handle that is none and a name nobody created.
#if defined(_WIN32)
constexpr std::uint32_t kBadHandle = ERROR_INVALID_HANDLE, kNoSuchName = ERROR_FILE_NOT_FOUND;
#else
// Plain errno values, since event_last_error is compared with them directly.
constexpr std::uint32_t kBadHandle = EBADF, kNoSuchName = ENOENT;
#endif

// The parameter is the kind of event: true for manual reset, false for auto reset. Each TEST_P
// below runs once for either kind, on a fresh event.
class UnnamedEvent : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    event_ = platform::event_create(GetParam());
    ASSERT_NE(event_, platform::kInvalidEvent);
  }
  // GoogleTest calls this even when the assertion in SetUp failed; event_ is then kInvalidEvent,
  // which event_close has to accept (see InvalidHandleFailsWithItsError).
  void TearDown() override { platform::event_close(event_); }
  // event_wait takes the kind as an argument, so the tests hand it the same value the event was
  // created with.
  bool manual() const { return GetParam(); }
  EventHandle event_ = platform::kInvalidEvent;
};

TEST_P(UnnamedEvent, StartsUnsignalledAndTimesOut) {
  // A bound of 0 only asks for the state; the 20 ms below give the wait time to run before it ends
  // the same way.
  EXPECT_EQ(platform::event_wait(event_, manual(), 0), WaitResult::timed_out);
  EXPECT_EQ(platform::event_wait(event_, manual(), 20), WaitResult::timed_out);
}

TEST_P(UnnamedEvent, SignalReleasesAWaitingThread) {
  std::atomic<int> result{-1};
  // The signal may come before or after the thread starts to wait. Both orders must work, because
  // a signal stays until a wait takes it. The wait has no bound, so a lost signal would show as a
  // hang in join. The -1 is no WaitResult the test accepts, so a result that was not stored fails.
  std::thread waiter([&] { result = static_cast<int>(platform::event_wait(event_, manual(), platform::kWaitForever)); });
  ASSERT_TRUE(platform::event_signal(event_));
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::signalled));
}

#if defined(_WIN32)
TEST_P(UnnamedEvent, HandleIsAnEventObjectThatOthersCanSignalAndWaitFor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(event_);
  ASSERT_TRUE(::SetEvent(handle));
  EXPECT_EQ(platform::event_wait(event_, manual(), 0), WaitResult::signalled);
  // Without this reset a manual-reset event would still be set from SetEvent, and the last check
  // would pass even if event_signal did nothing.
  platform::event_reset(event_);
  ASSERT_TRUE(platform::event_signal(event_));
  EXPECT_EQ(::WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
}
#else
TEST_P(UnnamedEvent, HandleIsAnEventfdThatOthersCanSignalAndPoll) {
  // An eventfd takes writes of exactly eight bytes and adds the value to its counter; a nonzero
  // counter makes the descriptor readable, which the poll sees.
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(static_cast<int>(event_), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  pollfd pfd{static_cast<int>(event_), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 0), 1);
  // The poll has consumed nothing, so the platform's own wait still finds the signal that was
  // written from outside.
  EXPECT_EQ(platform::event_wait(event_, manual(), 0), WaitResult::signalled);
}
#endif

INSTANTIATE_TEST_SUITE_P(Kinds, UnnamedEvent, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "manual_reset" : "auto_reset"; });

TEST(AutoResetEvent, WaitConsumesSignalAndSeveralSignalsCountAsOne) {
  EventHandle event = platform::event_create(false);
  ASSERT_TRUE(platform::event_signal(event));
  ASSERT_TRUE(platform::event_signal(event));
  ASSERT_TRUE(platform::event_signal(event));
  // Three signals are pending, and this one wait has to clear them all. If they were counted, the
  // next wait would succeed as well.
  EXPECT_EQ(platform::event_wait(event, false, 0), WaitResult::signalled);
  EXPECT_EQ(platform::event_wait(event, false, 0), WaitResult::timed_out);
  platform::event_close(event);
}

TEST(AutoResetEvent, OneSignalReleasesOnlyOneOfTwoWaiters) {
  EventHandle event = platform::event_create(false);
  std::atomic<int> released{0};
  std::atomic<int> timed_out{0};
  auto wait = [&] {
    // The loser sleeps out its 400 ms, so the test takes about that long. A wait that fails raises
    // neither counter and shows up as a missing count at the end.
    WaitResult r = platform::event_wait(event, false, 400);
    if (r == WaitResult::signalled) ++released;
    if (r == WaitResult::timed_out) ++timed_out;
  };
  std::thread a(wait), b(wait);
  ASSERT_TRUE(platform::event_signal(event));
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(timed_out.load(), 1);
  platform::event_close(event);
}

// A thread that woke from a sleep on an event keeps its wait set holding that
// event for its next wait. When the event is closed and a new one takes its
// number, the thread's next sleep must still wake for the new event.
TEST(AutoResetEvent, AThreadThatSleptOnAClosedEventWakesForTheNextOneOnItsNumber) {
  const EventHandle first = platform::event_create(false);
  ASSERT_NE(first, platform::kInvalidEvent);
  std::atomic<bool> first_done{false};
  std::atomic<EventHandle> second{platform::kInvalidEvent};
  // Both start as failed, so that a wait which stored no result cannot pass for a signalled one.
  std::atomic<WaitResult> woke_first{WaitResult::failed}, woke_second{WaitResult::failed};
  std::thread waiter([&] {
    woke_first = platform::event_wait(first, false, 5000);
    // Tells the main thread that the first wait is over. Only then may it close the event, or the
    // close would run into a wait still in progress.
    first_done = true;
    while (second.load() == platform::kInvalidEvent) std::this_thread::yield();
    // The same thread must do both waits, since what is under test is the state a thread keeps
    // from one wait to the next.
    woke_second = platform::event_wait(second.load(), false, 5000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the waiter's spin
  ASSERT_TRUE(platform::event_signal(first));
  while (!first_done.load()) std::this_thread::yield();
  platform::event_close(first);
  // On POSIX systems a new descriptor gets the lowest free number, so this one normally takes the
  // number just closed. That is likely but not certain, hence the comparison is printed with a
  // failure and not asserted.
  const EventHandle next = platform::event_create(false);
  ASSERT_NE(next, platform::kInvalidEvent);
  second = next;
  // Gives the waiter time to fall asleep on the new event before the signal; a signal already
  // pending would be found without a sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(platform::event_signal(next));
  waiter.join();
  EXPECT_EQ(woke_first.load(), WaitResult::signalled);
  EXPECT_EQ(woke_second.load(), WaitResult::signalled) << "same number: " << (next == first);
  platform::event_close(next);
}

TEST(ManualResetEvent, StaysSignalledUntilReset) {
  EventHandle event = platform::event_create(true);
  ASSERT_TRUE(platform::event_signal(event));
  EXPECT_EQ(platform::event_wait(event, true, 0), WaitResult::signalled);
  // The second wait is the point: the first one must not have used up the signal.
  EXPECT_EQ(platform::event_wait(event, true, 0), WaitResult::signalled);
  platform::event_reset(event);
  EXPECT_EQ(platform::event_wait(event, true, 0), WaitResult::timed_out);
  platform::event_reset(event);  // resetting an unsignalled event is harmless
  EXPECT_EQ(platform::event_wait(event, true, 0), WaitResult::timed_out);
  platform::event_close(event);
}

TEST(ManualResetEvent, ReleasesEveryWaiter) {
  EventHandle event = platform::event_create(true);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // A thread that starts to wait after the signal passes too, since nobody resets the event.
      // The 5 seconds only keep a fault from hanging the join.
      if (platform::event_wait(event, true, 5000) == WaitResult::signalled) ++released;
    });
  ASSERT_TRUE(platform::event_signal(event));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  platform::event_close(event);
}

TEST(EventErrors, InvalidHandleFailsWithItsError) {
  EXPECT_FALSE(platform::event_signal(platform::kInvalidEvent));
  // Read directly after the failed signal, before another call can replace the error.
  EXPECT_EQ(platform::event_last_error(), kBadHandle);
  EXPECT_EQ(platform::event_wait(platform::kInvalidEvent, false, 0), WaitResult::failed);
  EXPECT_EQ(platform::event_wait(platform::kInvalidEvent, true, 0), WaitResult::failed);
  // These two return nothing to check; the test asks only that they come back.
  platform::event_reset(platform::kInvalidEvent);
  platform::event_close(platform::kInvalidEvent);
}

TEST(EventErrors, ClosedDescriptorFailsWaitInsteadOfHanging) {
  // Each looked at right after its close: nothing may reuse the number while
  // we look (on Windows the system itself may take a freed handle value).
  for (bool manual : {false, true}) {
    const EventHandle closed = platform::event_create(manual);
    // The handle is a plain value, so the variable still holds the old number after the close.
    platform::event_close(closed);
    EXPECT_EQ(platform::event_wait(closed, manual, 0), WaitResult::failed) << manual;
  }
}

// The process id keeps test runs side by side from meeting on one system-wide name, and the word
// keeps the tests of one process apart: "start" in process 4711 gives QvEventTest.start.4711.
std::string unique_name(const char* what) {
  return std::string("QvEventTest.") + what + "." + std::to_string(testenv::pid());
}

TEST(NamedEvent, SignalExistingNeverCreates) {
  std::string name = unique_name("missing");
  // Had this call created the name, the same call below would succeed.
  EXPECT_FALSE(platform::named_event_signal_existing(name.c_str()));
  EXPECT_EQ(platform::event_last_error(), kNoSuchName);
  // Still missing afterwards.
  EXPECT_FALSE(platform::named_event_signal_existing(name.c_str()));
}

TEST(NamedEvent, WaiterSeesSignalsOnceAndNameGoesOnClose) {
  std::string name = unique_name("start");
  platform::NamedEvent* event = platform::named_event_create(name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(platform::named_event_wait(event, 0), WaitResult::timed_out);
  EXPECT_TRUE(platform::named_event_signal_existing(name.c_str()));
  EXPECT_TRUE(platform::named_event_signal_existing(name.c_str()));
  // Two signals are pending. A plain semaphore would let two waits through, so this wait has to
  // take both for the next one to time out.
  EXPECT_EQ(platform::named_event_wait(event, 1000), WaitResult::signalled);
  EXPECT_EQ(platform::named_event_wait(event, 0), WaitResult::timed_out);
  // With true the name goes along with the event, so the signal below finds nothing.
  platform::named_event_close(event, true);
  EXPECT_FALSE(platform::named_event_signal_existing(name.c_str()));
}

TEST(NamedEvent, SignalFromAnotherThreadWakesAWaiter) {
  std::string name = unique_name("thread");
  platform::NamedEvent* event = platform::named_event_create(name.c_str());
  ASSERT_NE(event, nullptr);
  // The event exists before the thread starts, so the signal finds the name whichever thread runs
  // first.
  std::thread signaller([&] { platform::named_event_signal_existing(name.c_str()); });
  EXPECT_EQ(platform::named_event_wait(event, platform::kWaitForever), WaitResult::signalled);
  signaller.join();
  platform::named_event_close(event, true);
}

#if defined(_WIN32)
// A Windows name lives as long as a handle to its event: a second opener while
// the first holds it shares the one event, and the name goes with the last.
TEST(NamedEvent, ASecondOpenerSharesTheEventWhileTheNameLives) {
  std::string name = unique_name("shared");
  platform::NamedEvent* first = platform::named_event_create(name.c_str());
  ASSERT_NE(first, nullptr);
  platform::NamedEvent* second = platform::named_event_create(name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(platform::named_event_signal_existing(name.c_str()));
  EXPECT_EQ(platform::named_event_wait(second, 0), WaitResult::signalled);
  EXPECT_EQ(platform::named_event_wait(first, 0), WaitResult::timed_out);  // one signal, one waiter
  platform::named_event_close(first, false);
  // The second handle alone now keeps the name alive.
  EXPECT_TRUE(platform::named_event_signal_existing(name.c_str()));
  platform::named_event_close(second, false);
  EXPECT_FALSE(platform::named_event_signal_existing(name.c_str()));
}
#else
TEST(NamedEvent, KeepingTheNameLetsAnotherOpenerSeeIt) {
  std::string name = unique_name("kept");
  platform::NamedEvent* first = platform::named_event_create(name.c_str());
  ASSERT_NE(first, nullptr);
  // A POSIX named semaphore stays in the system until it is unlinked, so with false the name can
  // still be signalled while nobody has it open.
  platform::named_event_close(first, false);
  EXPECT_TRUE(platform::named_event_signal_existing(name.c_str()));
  // Has to open the existing semaphore with its count. Starting afresh would lose the signal sent
  // in between.
  platform::NamedEvent* second = platform::named_event_create(name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(platform::named_event_wait(second, 0), WaitResult::signalled);
  // The last user removes the name, which would otherwise outlive the process.
  platform::named_event_close(second, true);
}
#endif

TEST(NamedEvent, NamesThatCannotBeSemaphoreNamesAreRefused) {
  // Longer than both the 255 bytes of a Linux file name and the 260 characters of a Windows object
  // name.
  const std::string too_long(300, 'x');
  // A backslash would reach another of Windows' object namespaces.
#if defined(_WIN32)
  const char* separator = "a\\b";
#else
  const char* separator = "a/b";
#endif
  for (const char* bad : {"", separator, too_long.c_str()}) {
    EXPECT_EQ(platform::named_event_create(bad), nullptr) << bad;
    EXPECT_FALSE(platform::named_event_signal_existing(bad)) << bad;
  }
  EXPECT_EQ(platform::named_event_create(nullptr), nullptr);
  EXPECT_EQ(platform::named_event_wait(nullptr, 0), WaitResult::failed);
  platform::named_event_close(nullptr, true);
}

constexpr const char* kStartEvent = "QVCRTStartEvent7";

// The namespace is read once per process, so a child process tries it.
#if defined(_WIN32)
// Only as the child of the test below, which sets the namespace: it signals
// the start event that its parent waits for under the prefixed name.
TEST(NamedEventChild, SignalsTheStartEventOfItsNamespace) {
  // An ordinary run of the whole suite has no namespace set and passes over this test.
  if (std::getenv("QV_EVENT_NAMESPACE") == nullptr) GTEST_SKIP() << "runs as a child process only";
  EXPECT_TRUE(platform::named_event_signal_existing(kStartEvent));
}

TEST(NamedEvent, NamespaceFromTheEnvironmentPrefixesTheName) {
  const std::string ns = "qvns" + std::to_string(testenv::pid());
  const std::string prefixed = ns + "." + kStartEvent;
  // Created through the Windows API under the full name, so the check does not lean on the
  // platform code's own prefixing. It is an auto-reset event and starts unsignalled.
  const HANDLE waited = ::CreateEventA(nullptr, FALSE, FALSE, prefixed.c_str());
  ASSERT_NE(waited, nullptr);
  // This process has no namespace (read here once): the name is not its own.
  EXPECT_FALSE(platform::named_event_signal_existing(kStartEvent));

  char program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  // The quotes keep a path with spaces in one piece, and the filter limits the child to the one
  // test above, so it does not start children of its own.
  std::string command = std::string("\"") + program +
                        "\" --gtest_filter=NamedEventChild.SignalsTheStartEventOfItsNamespace";
  // The child inherits this process's environment, because CreateProcessA gets no block of its
  // own. The variable is removed again before the result is asserted, so a failed start does not
  // leave it set.
  ASSERT_TRUE(testenv::set("QV_EVENT_NAMESPACE", ns.c_str()));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
  testenv::unset("QV_EVENT_NAMESPACE");
  ASSERT_TRUE(started);
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  // Starts as a failure, in case the exit code cannot be read.
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // The child has ended by now, so its signal must already be there and no waiting is needed.
  EXPECT_EQ(::WaitForSingleObject(waited, 0), WAIT_OBJECT_0);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(waited);
}
#else
TEST(NamedEvent, NamespaceFromTheEnvironmentPrefixesTheName) {
  const std::string ns = "qvns" + std::to_string(::getpid());
  const std::string name = kStartEvent;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, 0 only if the event was created and then found by its
  // name. _exit ends it without running the rest of the tests or the parent's exit handlers a
  // second time.
  if (child == 0) {
    ::setenv("QV_EVENT_NAMESPACE", ns.c_str(), 1);
    platform::NamedEvent* event = platform::named_event_create(name.c_str());
    bool seen = platform::named_event_signal_existing(name.c_str());
    // The name is kept, since the parent looks for it after the child is gone.
    platform::named_event_close(event, false);
    ::_exit(event != nullptr && seen ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The full name as the system knows it: namespace qvns4711 gives /qvns4711.QVCRTStartEvent7.
  const std::string prefixed = "/" + ns + "." + name;
  // Without O_CREAT this opens only what exists, so success proves that the child created the
  // semaphore under the prefixed name.
  sem_t* sem = ::sem_open(prefixed.c_str(), 0);
  EXPECT_NE(sem, SEM_FAILED);
  if (sem != SEM_FAILED) ::sem_close(sem);
  ::sem_unlink(prefixed.c_str());
}
#endif

}  // namespace
