// The descriptor services as a DSP program sees them, served through the fake
// host callbacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "platform/file.h"
#include "serve_fixture.h"

namespace {

using fake::console_handle;
using fake::DspMemory;
using fake::log;

// Lays request blocks in a simulated DSP memory, serves them and compares the result, error and
// state words with what the recording host callbacks were given. A test usually sets the
// callback's answer and errno in log(), lays a block with an opcode and its arguments, calls
// serve() and then reads both sides. The cases cover translation of flags, origins, errors and
// status records, ownership of opened files, and addresses outside the node's window, which must
// be answered without a host call. The suite runs for both DSP byte orders.
enum Op : std::uint32_t {
  kOpen = 0,
  kFstat = 1,
  kIsatty = 2,
  kRead = 3,
  kLseek = 4,
  kWrite = 5,
  kClose = 6,
  kFcntl = 20,
  kOpenDll = 22,
  kStat = 23,
  kReadRaw = 26,
  kWriteRaw = 27,
};

// The path and the status record lie 0x100 apart in DSP memory, so a test can use both at once.
constexpr std::uint32_t kPath = DspMemory::kStart + 0x200;
constexpr std::uint32_t kRecord = DspMemory::kStart + 0x300;
constexpr std::int32_t kEFAULT = 14;

class DescriptorTest : public fake::ServeTest {
 protected:
  // Lays and serves one open request. The path is copied into DSP memory first, because the block
  // carries only its address.
  void open(const char* path, std::uint32_t flags = 0, std::uint32_t mode = 0) {
    dsp.put_string(kPath, path);
    lay_block(kOpen, {kPath, flags, mode});
    serve();
  }
  void prefill_record() {
    // Covers 64 bytes, one word more than the 60-byte record, so that a write beyond the record
    // shows up.
    for (std::uint32_t offset = 0; offset < 64; offset += 4)
      dsp.put32(kRecord + offset, fake::kUntouched);
  }
  std::uint32_t record_word(std::uint32_t offset) { return dsp.get32(kRecord + offset); }
};

TEST_P(DescriptorTest, StandardStreamsAreTheNodesOwnHandles) {
  errno = ENOENT;  // the error word still reports the system error code
  open("/dev/stdout", 0x201, 0777);
  EXPECT_EQ(static_cast<std::uint32_t>(result()), console_handle(kNode, 1));
  EXPECT_EQ(error(), 2u);
  open("/dev/stdin");
  EXPECT_EQ(static_cast<std::uint32_t>(result()), console_handle(kNode, 0));
  open("/dev/stderr");
  EXPECT_EQ(static_cast<std::uint32_t>(result()), console_handle(kNode, 2));
  // None of the three opens reached OpenFunc: the server answers these names itself.
  EXPECT_TRUE(log().calls.empty());
}

TEST_P(DescriptorTest, NamesThatOnlyResembleAStreamGoToOpenFunc) {
  for (const char* path :
       {"/dev/Stdout", "/dev/stdoutx", "/dev/std", "dev/stdout"}) {
    SCOPED_TRACE(path);
    // Clears what the previous name recorded; the call count of 1 below depends on it.
    fake::reset_log();
    log().answer = 5;
    open(path);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().path, path);
    EXPECT_EQ(result(), 5);
  }
#if !defined(_WIN32)
  // Spelt otherwise, the name leads to the host process's own descriptor: the
  // path gate refuses it before any callback.
  fake::reset_log();
  open("/dev/stdout/");
  EXPECT_TRUE(log().calls.empty());
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 13u);
#endif
}

// Each known flag bit moves on its own: 0x20A is 0x200 + 0x8 + 0x2 and becomes 0x100 + 0x8 + 0x2 =
// 0x10A. Bits without a counterpart, such as 0x4 and 0x1000, are dropped. The low two bits are one
// access field in which 3 becomes 0, so all ones gives 0x8708 with no access bits. The mode passes
// unchanged.
TEST_P(DescriptorTest, OpenFlagsAreMappedBitByBit) {
  const struct {
    std::uint32_t dsp;
    std::int32_t host;
  } cases[] = {
      {0x10000 + 0x800 + 0x200 + 1, 0x8000 + 0x400 + 0x100 + 1},
      {0x20A, 0x10A},
      {0, 0},
      {1, 1},
      {2, 2},
      {3, 0},
      {0x4, 0},
      {0x1000, 0},
      {0x8, 0x8},
      {0x400, 0x200},
      {0xFFFFFFFF, 0x8708},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsp);
    open("data.bin", c.dsp, 0644);
    EXPECT_EQ(log().flags, c.host);
    EXPECT_EQ(log().mode, 0644);
  }
}

TEST_P(DescriptorTest, OpenFailureCarriesTheTranslatedError) {
  log().answer = -1;
  log().errno_after = ENAMETOOLONG;
  open("x");
  EXPECT_EQ(result(), -1);
  // The DSP has its own error numbers: ENAMETOOLONG, 36 on Linux, arrives as 35.
  EXPECT_EQ(error(), 35u);
  EXPECT_EQ(state(), 1u);
}

// Set by the test for the OpenFunc below: a file really opened, and whether
// the node is removed while the open is under way.
std::int32_t g_opened_fd = -1;
bool g_remove_during_open = false;

std::int32_t open_real_file(const char*, std::int32_t, std::int32_t) {
  // Removing the node from inside the callback puts the removal exactly between the start of the
  // open and the handing back of its descriptor.
  if (g_remove_during_open) RPCServ_remove_node_info(fake::ServeTest::kNode);
  return g_opened_fd;
}

// Asks the system about the descriptor without using it, so a closed number is simply reported as
// not open.
bool is_open(int fd) {
#ifdef _WIN32
  return ::_get_osfhandle(fd) != -1;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

// A file the node opened is closed when the node goes; one whose node went
// while the open was under way is closed at once, as nobody is left to close it.
TEST_P(DescriptorTest, AFileOpenedForANodeGoesWithTheNode) {
  CrtCallbacks callbacks = fake::recording_callbacks();
  callbacks.OpenFunc = open_real_file;
  RPCServ_init(callbacks);
  char path[] = "/tmp/crt_node_file_XXXXXX";
  const int made = ::mkstemp(path);
  ASSERT_GE(made, 0);
  ::close(made);
  for (bool removed_during_open : {false, true}) {
    SCOPED_TRACE(removed_during_open);
    if (removed_during_open) {
      // The first pass ends by removing the node, so the second has to register it again before it
      // can make a request.
      ASSERT_TRUE(fake::register_node(kNode, dsp));
    }
    // Each pass needs a descriptor of its own, as the previous one was closed with its node.
    g_opened_fd = platform::file_open(path, platform::host_open::kReadOnly, 0);
    ASSERT_GE(g_opened_fd, 0);
    g_remove_during_open = removed_during_open;
    open("/some/file");
    EXPECT_EQ(result(), g_opened_fd);
    // With the node still there the file stays open after the request; with the node gone it is
    // closed by the time serve() returns, though the result word still holds its number.
    EXPECT_EQ(is_open(g_opened_fd), !removed_during_open);
    RPCServ_remove_node_info(kNode);
    EXPECT_FALSE(is_open(g_opened_fd)) << "still open after its node went";
  }
  g_remove_during_open = false;
  ::unlink(path);
}

TEST_P(DescriptorTest, ClosingAStandardHandleKeepsItOpen) {
  // The node's own console handle is answered with 0 and CloseFunc is not called.
  lay_block(kClose, {console_handle(kNode, 0)});
  serve();
  EXPECT_EQ(result(), 0);
  EXPECT_TRUE(log().calls.empty());
  // Another node's console handle is not ours to keep: CloseFunc rejects it.
  log().answer = -1;
  log().errno_after = 0;
  lay_block(kClose, {console_handle(kNode + 1, 0)});
  serve();
  ASSERT_EQ(log().calls.size(), 1u);
  EXPECT_EQ(log().handle, console_handle(kNode + 1, 0));
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 0u);
}

TEST_P(DescriptorTest, SeekOriginsOutsideTheThreeBecomeMinusOne) {
  const struct {
    std::uint32_t dsp;
    std::int32_t host;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {0xFFFFFFFF, -1}, {0x100, -1}};
  for (const auto& c : cases) {
    // The offset travels as an unsigned word, 0xFFFFFFFB here, and must reach the callback as -5.
    // Origin 0x100 shows that the whole word counts: its low byte alone would look like origin 0.
    lay_block(kLseek, {9, static_cast<std::uint32_t>(-5), c.dsp});
    serve();
    EXPECT_EQ(log().origin, c.host) << c.dsp;
    EXPECT_EQ(log().offset, -5);
    EXPECT_EQ(log().handle, 9u);
  }
}

TEST_P(DescriptorTest, FcntlCommandFourteenIsRefusedOthersSwitchMode) {
  const struct {
    std::uint32_t dsp;
    std::int32_t host;
  } cases[] = {{14, 0}, {0, 0x8000}, {1, 0x8000}, {0x8000, 0x8000}, {0xFFFFFFFF, 0x8000}};
  // Only 14 arrives as command 0; the other values tried, even 0, arrive as 0x8000. The flags word
  // is handed on in either case.
  for (const auto& c : cases) {
    lay_block(kFcntl, {4, c.dsp, 0x33});
    serve();
    EXPECT_EQ(log().command, c.host) << c.dsp;
    EXPECT_EQ(log().fcntl_flags, 0x33);
  }
}

TEST_P(DescriptorTest, FstatOfAConsoleHandle) {
  prefill_record();
  log().fill_stat = true;
  log().stat.st_mode = 0x2000;
  log().stat.st_size = 512;
  lay_block(kFstat, {console_handle(kNode, 1), kRecord});
  serve();
  EXPECT_EQ(result(), 0);
  // The record is read by byte offset: the mode is at 8, the size at 28.
  EXPECT_EQ(record_word(8), 0x2000u);
  EXPECT_EQ(record_word(28), 512u);
  EXPECT_EQ(record_word(56), 4096u);
  for (std::uint32_t offset : {0u, 4u, 12u, 16u, 20u, 24u, 32u, 40u, 48u})
    EXPECT_EQ(record_word(offset), 0u) << offset;
  // The DSP's own words, and what follows the record.
  for (std::uint32_t offset : {36u, 44u, 52u, 60u})
    EXPECT_EQ(record_word(offset), fake::kUntouched) << offset;
}

// Fields shrink in different ways. Device, inode, group and times keep their low 32 bits, so
// 0x123456789 becomes 0x23456789. The mode loses its bit 16, 0x181A4 becoming 0x81A4. The link
// count is capped, 2^40 becoming 0x7FFFFFFF. The size used here is the largest that still fits a
// signed word.
TEST_P(DescriptorTest, StatNarrowsWideHostFields) {
  prefill_record();
  dsp.put_string(kPath, "file.txt");
  log().fill_stat = true;
  platform::HostStat& s = log().stat;
  s.st_dev = 0x100000005ull;
  s.st_ino = 0x123456789ull;
  s.st_mode = 0x181A4;
  s.st_nlink = std::int64_t{1} << 40;
  s.st_uid = -1;
  s.st_gid = 0x100000007ll;
  s.st_rdev = 0x200000003ull;
  s.st_size = 0x7FFFFFFF;
  s.st_atime_sec = 0x100000010ll;  // after 2106: low 32 bits
  s.st_mtime_sec = 0x80000000ll;   // 2038: reads negative as signed
  s.st_ctime_sec = 1700000000;
  lay_block(kStat, {kPath, kRecord});
  serve();
  EXPECT_EQ(log().path, "file.txt");
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(record_word(0), 5u);
  EXPECT_EQ(record_word(4), 0x23456789u);
  EXPECT_EQ(record_word(8), 0x81A4u);
  EXPECT_EQ(record_word(12), 0x7FFFFFFFu);
  EXPECT_EQ(record_word(16), 0xFFFFFFFFu);
  EXPECT_EQ(record_word(20), 7u);
  EXPECT_EQ(record_word(24), 3u);
  EXPECT_EQ(record_word(28), 0x7FFFFFFFu);
  EXPECT_EQ(record_word(32), 0x10u);
  EXPECT_EQ(record_word(40), 0x80000000u);
  EXPECT_EQ(record_word(48), 1700000000u);
}

TEST_P(DescriptorTest, SizeTooLargeForTheDspFailsRatherThanWraps) {
  prefill_record();
  dsp.put_string(kPath, "big.img");
  log().fill_stat = true;
  log().stat.st_size = std::int64_t{1} << 32;  // would wrap to 0
  lay_block(kStat, {kPath, kRecord});
  serve();
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 27u);  // file too large
  // The size field holds the largest signed value, not the low 32 bits, which would read as an
  // empty file.
  EXPECT_EQ(record_word(28), 0x7FFFFFFFu);
  // A status call that failed anyway keeps its own result and error.
  log().answer = -1;
  log().errno_after = ENOENT;
  lay_block(kStat, {kPath, kRecord});
  serve();
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 2u);
}

TEST_P(DescriptorTest, ReadLandsInDspMemory) {
  log().read_data = std::string(100, 'r');
  log().answer = 100;
  lay_block(kRead, {11, kData, 100});
  serve();
  EXPECT_EQ(log().handle, 11u);
  // The callback gets the address inside DSP memory itself; no intermediate buffer is involved.
  EXPECT_EQ(log().buffer, dsp.host(kData));
  EXPECT_EQ(log().count, 100u);
  EXPECT_EQ(std::memcmp(dsp.host(kData), log().read_data.data(), 100), 0);
  EXPECT_EQ(result(), 100);
  EXPECT_EQ(state(), 1u);
  expect_dsp_words_untouched();
}

TEST_P(DescriptorTest, WriteHandsTheDspBufferOver) {
  log().answer = 7;
  lay_block(kWrite, {console_handle(kNode, 1), kData, 7});
  serve();
  EXPECT_EQ(log().calls.at(0), "WriteFunc");
  EXPECT_EQ(log().buffer, dsp.host(kData));
  EXPECT_EQ(log().count, 7u);
  EXPECT_EQ(result(), 7);
}

TEST_P(DescriptorTest, RawVariantsLeaveTheErrorWordAlone) {
  for (std::uint32_t op : {kReadRaw, kWriteRaw}) {
    log().answer = -1;
    log().errno_after = EBADF;
    lay_block(op, {4, kData, 8});
    serve();
    EXPECT_EQ(result(), -1) << op;
    // The stale value laid with the block must survive: the raw opcodes report failure through the
    // result word only.
    EXPECT_EQ(error(), fake::kStaleError) << op;
  }
  // The answer -1 and EBADF set in the loop above still apply, so the same failure now does reach
  // the error word, as 9.
  for (std::uint32_t op : {kRead, kWrite}) {
    lay_block(op, {4, kData, 8});
    serve();
    EXPECT_EQ(error(), 9u) << op;
  }
}

TEST_P(DescriptorTest, SuccessCarriesTheLeftoverError) {
  errno = EACCES;  // left by an earlier call on this thread
  log().answer = 1;
  lay_block(kIsatty, {4});
  serve();
  EXPECT_EQ(result(), 1);
  // The error word is written on success too: it carries errno, here EACCES, as 13.
  EXPECT_EQ(error(), 13u);
}

TEST_P(DescriptorTest, OpenDllHandsTheNameOver) {
  dsp.put_string(kPath, "libm.qvl");
  log().answer = 12;
  lay_block(kOpenDll, {kPath});
  serve();
  EXPECT_EQ(log().calls.at(0), "OpenDLLFunc");
  EXPECT_EQ(log().path, "libm.qvl");
  EXPECT_EQ(result(), 12);
}

// Addresses a DSP program may pass that do not name memory of its window.
struct FaultCase {
  const char* what;
  std::uint32_t opcode;
  std::uint32_t arg1, arg2, arg3;
};

constexpr std::uint32_t kStart = DspMemory::kStart;
constexpr std::uint32_t kEnd = DspMemory::kEnd;
constexpr std::uint32_t kUnterminated = kEnd - 16;  // 'x' up to the window's end

// Several rows miss by a single byte: a 60-byte record at kEnd - 59, or 11 bytes from kEnd - 10.
// The huge counts test the addition: kStart + 1 + 0xFFFFFFFF wraps to kStart in 32 bits, so a
// check on that sum alone would take the buffer to lie inside. A zero address is refused even with
// count 0.
const FaultCase kFaultCases[] = {
    {"open path 0", kOpen, 0, 0, 0},
    {"open path below the window", kOpen, kStart - 0x10, 0, 0},
    {"open path past the window", kOpen, kEnd + 0x10, 0, 0},
    {"open path without terminator", kOpen, kUnterminated, 0, 0},
    {"opendll name 0", kOpenDll, 0, 0, 0},
    {"opendll name without terminator", kOpenDll, kUnterminated, 0, 0},
    {"stat path 0", kStat, 0, kRecord, 0},
    {"stat path without terminator", kStat, kUnterminated, kRecord, 0},
    {"stat record 0", kStat, kPath, 0, 0},
    {"stat record across the end", kStat, kPath, kEnd - 56, 0},
    {"fstat record 0", kFstat, 4, 0, 0},
    {"fstat record across the end", kFstat, 4, kEnd - 59, 0},
    {"fstat record before the window", kFstat, 4, kStart - 4, 0},
    {"read buffer 0", kRead, 4, 0, 16},
    {"read buffer 0, count 0", kRead, 4, 0, 0},
    {"read count across the end", kRead, 4, kEnd - 10, 11},
    {"read count huge", kRead, 4, fake::ServeTest::kData, 0xFFFFFFFF},
    {"read buffer past the window", kRead, 4, kEnd, 1},
    {"write buffer 0", kWrite, 4, 0, 16},
    {"write count across the end", kWrite, 4, kEnd - 1, 2},
    {"write count huge", kWrite, 4, kStart + 1, 0xFFFFFFFF},
};

TEST_P(DescriptorTest, AddressesOutsideTheWindowMakeNoHostCall) {
  // Fills the last 16 bytes of the window, so the search for a terminator from kUnterminated runs
  // into the window's end.
  std::memset(dsp.host(kUnterminated), 'x', 16);
  dsp.put_string(kPath, "file.txt");
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.what);
    fake::reset_log();
    lay_block(c.opcode, {c.arg1, c.arg2, c.arg3});
    // The request counts as completed although it failed; the DSP learns of the failure from the
    // block, whose state becomes 1.
    EXPECT_EQ(serve(), 1);
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(result(), -1);
    EXPECT_EQ(error(), static_cast<std::uint32_t>(kEFAULT));
    EXPECT_EQ(state(), 1u);
    expect_dsp_words_untouched();
  }
}

// A bad address on a raw opcode shows in the result word alone, as with a failing callback.
TEST_P(DescriptorTest, RawFaultLeavesTheErrorWordAlone) {
  lay_block(kReadRaw, {4, 0, 16});
  serve();
  EXPECT_TRUE(log().calls.empty());
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), fake::kStaleError);
}

TEST_P(DescriptorTest, BufferEndingAtTheWindowsLastByteIsServed) {
  log().answer = 10;
  // The window's end is exclusive: kEnd - 10 plus 10 equals kEnd and still fits, where 11 bytes
  // would not.
  lay_block(kWrite, {4, kEnd - 10, 10});
  serve();
  EXPECT_EQ(log().buffer, dsp.host(kEnd - 10));
  EXPECT_EQ(result(), 10);
}

INSTANTIATE_BOTH_ORDERS(DescriptorTest);

}  // namespace
