// ReadFunc and WriteFunc on console pseudo-handles and descriptors: routing to the
// session's host handles, CR LF collapsing, the options, the per-session shut-down,
// trace lines with their sequence numbers.
#include "session_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include "platform/file.h"
#include "session/host_io_callbacks.h"

namespace {

using namespace std::chrono_literals;
using crt_test::TestSession;

// Drives ReadFunc and WriteFunc directly, with TestSession supplying a session and the pipes
// behind its console, and IssuedFile supplying a descriptor that came from OpenFunc. Most cases
// put bytes in the input pipe or write through a pseudo-handle, then drain the pipes to see what
// really moved; input still there afterwards shows that nothing was read. The shut-down cases end
// a session while others run, while reads wait or while threads call in. The tracing cases compare
// recorded output, which is captured while a TraceRecorder lives.
std::uint32_t descriptor_of(hosthandles::Handle h) { return static_cast<std::uint32_t>(h); }

// A file opened the way a DSP program opens it.
class IssuedFile {
 public:
  // The file is opened through OpenFunc because the callbacks accept only descriptors they issued
  // themselves. Read-write access lets one descriptor, with one file position, serve both
  // directions.
  explicit IssuedFile(const std::string& content) : path_(crt_test::make_temp_file("crt_callbacks_", content)) {
    handle_ = OpenFunc(path_.c_str(), platform::host_open::kReadWrite, 0);
  }
  // Closes before removing, since Windows can refuse to delete an open file. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~IssuedFile() {
    CloseFunc(handle_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::uint32_t handle() const { return static_cast<std::uint32_t>(handle_); }

 private:
  std::string path_;
  std::int32_t handle_ = -1;
};

TEST(ConsoleInput, ATypedLineArrivesWithItsCrLfCollapsed) {
  TestSession s(1, 0);
  s.input.put("abc\r\n");
  char buffer[16] = {};
  // Five bytes go in and four come back: the CR is dropped, and the result counts the collapsed
  // text, not the bytes taken from the pipe.
  EXPECT_EQ(ReadFunc(s.in(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "abc\n");
}

TEST(ConsoleOutput, StandardOutputAndErrorGoToTheirHandlesByteForByte) {
  TestSession s(1, 0);
  // Output is not translated, unlike input: the CR LF and the bare LF both arrive unchanged.
  EXPECT_EQ(WriteFunc(s.out(), "a\r\nb\n", 5), 5);
  EXPECT_EQ(WriteFunc(s.err(), "err\n", 4), 4);
  EXPECT_EQ(s.output.drain(), "a\r\nb\n");
  EXPECT_EQ(s.error.drain(), "err\n");
}

TEST(ConsoleOptions, NoConsoleIoReadsAndWritesNothing) {
  TestSession s(2, CRT_OPT_NO_CONSOLE_IO);
  // Input is waiting, so a result of 0 below comes from the option and not from an empty pipe.
  s.input.put("kept");
  char buffer[8];
  EXPECT_EQ(ReadFunc(s.in(), buffer, sizeof buffer), 0);
  EXPECT_EQ(WriteFunc(s.out(), "x", 1), 0);
  EXPECT_EQ(WriteFunc(s.err(), "x", 1), 0);
  EXPECT_EQ(s.input.drain(), "kept");  // no OS read was made
  EXPECT_EQ(s.output.drain(), "");
  EXPECT_EQ(s.error.drain(), "");
}

// Each pseudo-handle is refused as a descriptor where its kind has no meaning.
TEST(ConsoleHandles, WrongDirectionsAndUnissuedKindsAreInvalidDescriptors) {
  TestSession s(3, 0);
  s.input.put("kept");
  char buffer[8];
  std::vector<std::uint32_t> unreadable = {s.out(), s.err()};
  std::vector<std::uint32_t> unwritable = {s.in()};
  for (std::uint32_t kind = 3; kind < 8; ++kind) {
    // The node sits in bits 27 and up, the kind in bits 24 to 26. Node 3 with kind 3 gives
    // 0x1B000000 before the signature is added.
    std::uint32_t h = (3u << 27) | (kind << 24) | session::kConsoleSignature;
    unreadable.push_back(h);
    unwritable.push_back(h);
  }
  for (std::uint32_t h : unreadable) {
    // Cleared before each call, so that EBADF must come from this handle and not from the one
    // before.
    errno = 0;
    EXPECT_EQ(ReadFunc(h, buffer, 4), -1) << std::hex << h;
    EXPECT_EQ(errno, EBADF) << std::hex << h;
  }
  for (std::uint32_t h : unwritable) {
    errno = 0;
    EXPECT_EQ(WriteFunc(h, "x", 1), -1) << std::hex << h;
    EXPECT_EQ(errno, EBADF) << std::hex << h;
  }
  EXPECT_EQ(s.input.drain(), "kept");
}

TEST(ConsoleHandles, ANodeWithoutSessionReadsAndWritesNothing) {
  // No session is created for node 9, so the handles are built by hand. The kinds are valid ones,
  // and the answer is 0 rather than the -1 given for a wrong kind.
  std::uint32_t in = session::make_console_pseudo_handle(9, session::kConsoleInput);
  std::uint32_t out = session::make_console_pseudo_handle(9, session::kConsoleOutput);
  char buffer[4];
  EXPECT_EQ(ReadFunc(in, buffer, 4), 0);
  EXPECT_EQ(WriteFunc(out, "x", 1), 0);
}

TEST(ConsoleOutput, AFailedWriteWritesNothingAndSetsNoError) {
  TestSession s(4, 0);
  // With the only reader gone, the write fails in the system. Setting the member to kNone keeps
  // the fixture from holding a closed handle.
  hosthandles::close(s.output.read_end);
  s.output.read_end = hosthandles::kNone;
  errno = 0;
  EXPECT_EQ(WriteFunc(s.out(), "x", 1), 0);
  EXPECT_EQ(errno, 0);
}

TEST(Descriptors, ADescriptorThatWasNotIssuedIsRefused) {
  TestSession s(5, 0);
  s.input.put("secret");
  char buffer[8];
  errno = 0;
  // The pipe end is open and readable, but its value was never issued by OpenFunc, so being a live
  // system handle is not enough.
  EXPECT_EQ(ReadFunc(descriptor_of(s.input.read_end), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(WriteFunc(descriptor_of(s.output.write_end), "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(s.input.drain(), "secret");
  EXPECT_EQ(s.output.drain(), "");
}

TEST(Descriptors, IssuedFilesAreReadAndWritten) {
  IssuedFile file("0123");
  char buffer[8] = {};
  EXPECT_EQ(ReadFunc(file.handle(), buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  // The read left the position at 2, so the X replaces the '2' and the file becomes "01X3".
  EXPECT_EQ(WriteFunc(file.handle(), "X", 1), 1);
  EXPECT_EQ(LseekFunc(file.handle(), 0, 0), 0);
  // Asks for 8 bytes from the start and gets the 4 there are: the end of the file shortens the
  // count without an error.
  EXPECT_EQ(ReadFunc(file.handle(), buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "01X3");
}

TEST(SessionShutdown, ConsoleReadsOfThatSessionReturnZeroWithoutReading) {
  TestSession s(6, 0);
  IssuedFile file("file");
  s.input.put("kept");
  // Only begins the shut-down: the record stays in place, which is why the session can still write
  // below. session_retire goes further and empties the node's slot.
  session::session_begin_shutdown(s.record);
  char buffer[8];
  EXPECT_EQ(ReadFunc(s.in(), buffer, sizeof buffer), 0);
  EXPECT_EQ(s.input.drain(), "kept");
  // Writing and plain descriptors go on.
  EXPECT_EQ(WriteFunc(s.out(), "x", 1), 1);
  EXPECT_EQ(ReadFunc(file.handle(), buffer, 4), 4);
}

TEST(SessionShutdown, OtherSessionsReadOn) {
  TestSession ending(7, 0);
  TestSession running(8, 0);
  session::session_retire(ending.record);
  // After session_retire the record must not be used again, so each case that retires a session
  // itself clears the fixture's pointer.
  ending.record = nullptr;
  running.input.put("more\r\n");
  char buffer[8];
  EXPECT_EQ(ReadFunc(running.in(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "more\n");
  // The ended session's handles now belong to a node without session.
  EXPECT_EQ(ReadFunc(ending.in(), buffer, sizeof buffer), 0);
}

TEST(SessionShutdown, AWaitingConsoleReadEndsWithItsSessionOnly) {
  TestSession ending(10, 0);
  TestSession running(11, 0);
  char ending_buffer[8];
  char running_buffer[8] = {};
  // Both input pipes are empty, so the reads have to wait. The async policy forces real threads; a
  // deferred call would not start until get().
  auto ending_read = std::async(std::launch::async, [&] { return ReadFunc(ending.in(), ending_buffer, 8); });
  auto running_read = std::async(std::launch::async, [&] { return ReadFunc(running.in(), running_buffer, 8); });
  EXPECT_EQ(ending_read.wait_for(50ms), std::future_status::timeout);

  EXPECT_TRUE(session::session_retire(ending.record));  // the waiting read let go in time
  ending.record = nullptr;
  ASSERT_EQ(ending_read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ending_read.get(), 0);

  // Ending one session must not wake the other's read, which still waits until its own line is put
  // in.
  EXPECT_EQ(running_read.wait_for(50ms), std::future_status::timeout);
  running.input.put("go\r\n");
  ASSERT_EQ(running_read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running_read.get(), 3);
  EXPECT_EQ(std::string(running_buffer, 3), "go\n");
}

// Server threads write to and read from a session while it is retired.
TEST(SessionShutdown, RetiringWhileCallbacksRunIsSafe) {
  auto s = std::make_unique<TestSession>(12, 0);
  // The worker threads use only these two values, so clearing s->record later does not race with
  // them.
  std::uint32_t out = s->out();
  std::uint32_t in = s->in();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
#if defined(_WIN32)
  // An anonymous pipe's writes always wait for room: the output is drained.
  threads.emplace_back([&] {
    std::string ignored;
    while (!stop.load()) {
      ignored.clear();
      hosthandles::read_some(s->output.read_end, &ignored, 5);
    }
  });
#else
  // Nobody drains the output: a full pipe must fail the write, not block it.
  ::fcntl(s->output.write_end, F_SETFL, O_NONBLOCK);
#endif
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      char buffer[4];
      while (!stop.load()) {
        // Threads 0 and 2 write, 1 and 3 read. Their results are not checked, because each depends
        // on whether the call came before or after the retirement.
        if (t % 2 == 0) {
          WriteFunc(out, "w", 1);
        } else {
          ReadFunc(in, buffer, sizeof buffer);
        }
      }
    });
  }
  // Forty bytes in all. Once they are used up the readers wait inside ReadFunc, so the retirement
  // can meet waiting reads as well as running writes.
  for (int i = 0; i < 20; ++i) s->input.put("r\n");
  std::this_thread::sleep_for(20ms);
  session::session_retire(s->record);
  s->record = nullptr;
  // Gives the threads time to call in after the slot was emptied, too.
  std::this_thread::sleep_for(20ms);
  stop.store(true);
  // Returns only if every waiting reader was let go; one left blocked would hang the test here.
  for (auto& th : threads) th.join();
  char buffer[4];
  EXPECT_EQ(WriteFunc(out, "w", 1), 0);
  EXPECT_EQ(ReadFunc(in, buffer, 4), 0);
}

// The number shown in "[ReadFunc#n|..." or "[WriteFunc#n|...".
std::uint32_t sequence_of(const std::string& line) {
  std::smatch m;
  static const std::regex number(R"(Func#([0-9a-f]+)\|)");
  // Matches both callbacks' lines. All bits set stands for a line without a number.
  if (!std::regex_search(line, m, number)) return 0xFFFFFFFF;
  // The number is traced in hex, so "#1f|" gives 31.
  return static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
}

// Pads to the eight lower-case digits of the Buffer field: 0x7a becomes "0000007a".
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST(Tracing, AReadWritesTwoLinesOfTwoOutputsWithOneNumber) {
  // Opened before the recorder exists, so that the trace of OpenFunc is not among the outputs.
  IssuedFile file("wxyz");
  crt_test::TraceRecorder trace;
  char buffer[4];
  ASSERT_EQ(ReadFunc(file.handle(), buffer, 4), 4);
  auto outputs = trace.outputs();
  ASSERT_EQ(outputs.size(), 4u);
  std::uint32_t n = sequence_of(outputs[0]);
  std::uint32_t word;
  // Copied as bytes, so the expected word follows the host's byte order; on a little-endian host
  // "wxyz" is 7a797877.
  std::memcpy(&word, "wxyz", 4);
  char first[64];
  char second[96];
  std::snprintf(first, sizeof first, "[ReadFunc#%x|Handle:%08x|Count:4]", n, file.handle());
  std::snprintf(second, sizeof second, "[ReadFunc#%x|Handle:%08x|Buffer:%s|Returned:4]", n, file.handle(),
                hex8(word).c_str());
  EXPECT_EQ(outputs, (std::vector<std::string>{first, "\n", second, "\n"}));
}

TEST(Tracing, ReadsAndWritesAreNumberedApartAndOnlyWhileTracing) {
  IssuedFile file("abcdefgh");
  TestSession s(13, 0);
  std::uint32_t reads[3];
  std::uint32_t writes[2];
  char buffer[2];
  {
    crt_test::TraceRecorder trace;
    ReadFunc(file.handle(), buffer, 1);
    WriteFunc(s.out(), "x", 1);
    ReadFunc(file.handle(), buffer, 1);
    auto o = trace.outputs();
    // Three calls of four outputs each: a call's first line is at 0, 4 or 8, its second line two
    // further on, and the line ends are between them.
    ASSERT_EQ(o.size(), 12u);
    reads[0] = sequence_of(o[0]);
    EXPECT_EQ(sequence_of(o[2]), reads[0]);
    writes[0] = sequence_of(o[4]);
    EXPECT_EQ(sequence_of(o[6]), writes[0]);
    reads[1] = sequence_of(o[8]);
    EXPECT_EQ(o[4].rfind("[WriteFunc#", 0), 0u);
  }
  ReadFunc(file.handle(), buffer, 1);  // untraced: the numbers stay
  WriteFunc(s.out(), "x", 1);
  {
    crt_test::TraceRecorder trace;
    ReadFunc(file.handle(), buffer, 1);
    WriteFunc(s.out(), "x", 1);
    auto o = trace.outputs();
    ASSERT_EQ(o.size(), 8u);
    reads[2] = sequence_of(o[0]);
    writes[1] = sequence_of(o[4]);
  }
  // The write between the two reads took no number from their count. Only differences are
  // compared, so earlier traced calls in the same process do not matter.
  EXPECT_EQ(reads[1], reads[0] + 1);
  // Had the untraced read been counted, this would be a step of two.
  EXPECT_EQ(reads[2], reads[1] + 1);
  EXPECT_EQ(writes[1], writes[0] + 1);
}

TEST(Tracing, TheBufferWordReadsNoFurtherThanCount) {
  TestSession s(14, 0);
  crt_test::TraceRecorder trace;
  // Exactly as large as the count, so that reading beyond it is caught.
  auto two = std::make_unique<char[]>(2);
  s.input.put("hi");
  ASSERT_EQ(ReadFunc(s.in(), two.get(), 2), 2);
  // Zeroed first because only two bytes are copied; the rest must show as zero, giving 00006968 on
  // a little-endian host.
  std::uint32_t word = 0;
  std::memcpy(&word, "hi", 2);
  EXPECT_NE(trace.outputs()[2].find("|Buffer:" + hex8(word) + "|Returned:2]"), std::string::npos);

  // Emptied so that index 2 is again the second line of the next call.
  trace.clear();
  auto one = std::make_unique<char[]>(1);
  one[0] = 'z';
  ASSERT_EQ(WriteFunc(s.out(), one.get(), 1), 1);
  word = 0;
  std::memcpy(&word, "z", 1);
  EXPECT_NE(trace.outputs()[2].find("|Buffer:" + hex8(word) + "|Returned:1]"), std::string::npos);

  trace.clear();
  // With a count of 0 the null buffer must not be touched, and the word is shown as zero.
  EXPECT_EQ(WriteFunc(s.out(), nullptr, 0), 0);
  EXPECT_NE(trace.outputs()[2].find("|Buffer:00000000|Returned:0]"), std::string::npos);
}

TEST(Tracing, AFailedReadKeepsItsErrorAcrossTheTrace) {
  crt_test::TraceRecorder trace;
  char buffer[4];
  errno = 0;
  EXPECT_EQ(ReadFunc(0x12345, buffer, 4), -1);
  // Checked before outputs() is called, since building its result could change errno.
  EXPECT_EQ(errno, EBADF);
  // The result is printed as an unsigned word, so -1 appears as ffffffff.
  EXPECT_NE(trace.outputs()[2].find("|Returned:ffffffff]"), std::string::npos);
}

}  // namespace
