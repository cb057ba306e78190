// A DSP program that races its own strings: a second DSP thread flips the last
// byte of the window between a terminator and a character while the host
// serves a request naming a string that ends there. The window is followed by
// an inaccessible page, so a host that reads the string a second time (after
// checking it once) faults at once. Every service that takes a string is tried;
// a bystander node keeps being served correctly throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/common/guarded_pages.h"
#include "tests/common/portable.h"
#include "fake_node.h"
#include "rpcserv/rpcserv.h"

namespace {

using fake::DspMemory;

constexpr std::uint32_t kStart = 0x40000000;
constexpr std::uint32_t kBlock = kStart + 0x100;
constexpr std::uint32_t kRecord = kStart + 0x200;  // stat and look-up results
constexpr std::uint32_t kRecordSize = 0x100;
constexpr std::uint32_t kCopyOut = kStart + 0x400;  // getenv's and mktemp's destination
constexpr std::uint32_t kCopyOutSize = 64;
constexpr std::uint32_t kOtherPath = kStart + 0x500;  // rename's string that stays put
constexpr int kRacer = 6;
constexpr int kBystander = 7;
constexpr std::uint32_t kEFAULT = 14;

constexpr std::uint32_t kGetenv = 9;

// One service: its opcode, the text that ends at the window's last byte, the
// character the racing thread puts in place of its terminator, and which
// argument carries it.
struct RaceCase {
  const char* name;
  std::uint32_t opcode;
  const char* text;
  char flip;
  int string_arg;
};

const RaceCase kCases[] = {
    {"Open", 0, "/no-such-dir-qv/race", 'x', 1},
    {"Remove", 7, "/no-such-dir-qv/race", 'x', 1},
    {"Mktemp", 8, "/no-such-dir-qv/raceXXXXXX", 'X', 2},
    {"Getenv", 9, "QV_RACE_VARIABLE", 'X', 2},
    {"Opendll", 22, "no-such-library-qv", 'x', 1},
    {"Stat", 23, "/no-such-dir-qv/race", 'x', 1},
    {"Mkdir", 28, "/no-such-dir-qv/race", 'x', 1},
    {"Rmdir", 29, "/no-such-dir-qv/race", 'x', 1},
    {"Putenv", 30, "QV_RACE_VARIABLE=value", 'x', 1},
    {"Access", 33, "/no-such-dir-qv/race", 'x', 1},
    {"Opendir", 34, "/no-such-dir-qv/race", 'x', 1},
    {"InetAddr", 43, "127.0.0.1", '1', 1},
    {"GetHostByName", 48, "localhost", 'x', 1},
    {"GetProtoByName", 50, "tcp", 'x', 1},
    {"RenameFrom", 58, "/no-such-dir-qv/race", 'x', 1},
    {"RenameTo", 58, "/no-such-dir-qv/race", 'x', 2},
};

// A racing node whose window is followed by a guard page, and a bystander.
class RacingNode : public ::testing::Test {
 protected:
  // Room for the longest string a service takes (32 KiB) and the block.
  testmem::GuardedPages pages{(0x9000 + testmem::GuardedPages::page_size() - 1) /
                              testmem::GuardedPages::page_size()};
  DspMemory bystander{fake::Order::same};
  std::uint32_t end() const { return kStart + static_cast<std::uint32_t>(pages.size()); }
  std::uint8_t* host(std::uint32_t address) const { return pages.data() + (address - kStart); }

  void SetUp() override {
    RPCServ_reset();
    fake::reset_log();
    RPCServ_init(fake::recording_callbacks());
    ASSERT_TRUE(fake::register_node(kBystander, bystander));
    ASSERT_EQ(RPCServ_add_node_info(kRacer, 0, nullptr, fake::console_handle(kRacer, 0),
                                    fake::console_handle(kRacer, 1),
                                    fake::console_handle(kRacer, 2), pages.data(), kStart, end(),
                                    nullptr, nullptr),
              1);
    ASSERT_TRUE(testenv::set("QV_RACE_BYSTANDER", "served"));
  }
  void TearDown() override {
    RPCServ_reset();
    testenv::unset("QV_RACE_VARIABLE");
    testenv::unset("QV_RACE_BYSTANDER");
  }

  void put32(std::uint32_t address, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host(address))).store(value);
  }
  std::uint32_t get32(std::uint32_t address) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host(address))).load();
  }

  // The racing node's block, with its string at `text_address`.
  void lay_block(const RaceCase& c, std::uint32_t text_address) {
    for (std::uint32_t offset = 0; offset < 84; offset += 4) put32(kBlock + offset, 0);
    put32(kBlock + fake::word::opcode, c.opcode);
    put32(kBlock + fake::word::result, kRecord);
    std::uint32_t args[6] = {};
    args[c.string_arg - 1] = text_address;
    if (c.opcode == 58) args[2 - c.string_arg] = kOtherPath;  // rename: the other path
    if (c.opcode == 23) args[1] = kRecord;                   // stat's record
    if (c.opcode == 8 || c.opcode == 9) {                    // copy-out size and place
      args[0] = kCopyOutSize;
      put32(kBlock + fake::word::result, kCopyOut);
    }
    if (c.opcode == 48) args[1] = kRecordSize - 24;  // the host entry's data area
    for (int n = 1; n <= 6; ++n) put32(kBlock + fake::word::arg(n), args[n - 1]);
  }

  // One round trip of the bystander: its own variable, copied out whole.
  void expect_bystander_served() {
    constexpr std::uint32_t block = DspMemory::kStart + 0x100;
    constexpr std::uint32_t name = DspMemory::kStart + 0x200;
    constexpr std::uint32_t out = DspMemory::kStart + 0x300;
    bystander.fill(0);
    bystander.put_string(name, "QV_RACE_BYSTANDER");
    bystander.put32(block + fake::word::opcode, kGetenv);
    bystander.put32(block + fake::word::result, out);
    bystander.put32(block + fake::word::arg(1), 16);
    bystander.put32(block + fake::word::arg(2), name);
    RPCServ_serve(block, kBystander);
    ASSERT_EQ(bystander.get32(block + fake::word::result), out);
    ASSERT_STREQ(reinterpret_cast<const char*>(bystander.host(out)), "served");
  }
};

class StringRaceTest : public RacingNode, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(StringRaceTest, TerminatorFlippedWhileServedNeverLeadsPastTheWindow) {
  const RaceCase& c = GetParam();
  const std::size_t length = std::strlen(c.text);
  const std::uint32_t text_address = end() - static_cast<std::uint32_t>(length) - 1;
  std::memcpy(host(text_address), c.text, length);
  std::memcpy(host(kOtherPath), "/no-such-dir-qv/other", 22);
  std::uint8_t* last = host(end() - 1);

  std::atomic<bool> done{false};
  std::thread racer([&] {
    std::atomic_ref<std::uint8_t> byte(*last);
    while (!done.load(std::memory_order_relaxed)) {
      byte.store(0, std::memory_order_relaxed);
      byte.store(static_cast<std::uint8_t>(c.flip), std::memory_order_relaxed);
    }
  });

  constexpr int kRounds = 2000;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    lay_block(c, text_address);
    RPCServ_serve(kBlock, kRacer);
    if (get32(kBlock + fake::word::error) == kEFAULT) ++refused;
    if (round % 100 == 0) expect_bystander_served();
  }
  done.store(true);
  racer.join();
  expect_bystander_served();
  // Nothing to assert on how the rounds fell: each saw a terminator or not.
  (void)refused;
}

// The same service with the terminator in place: the copy is the string.
TEST_P(StringRaceTest, StringThatEndsAtTheWindowsLastByteIsServed) {
  const RaceCase& c = GetParam();
  const std::size_t length = std::strlen(c.text);
  const std::uint32_t text_address = end() - static_cast<std::uint32_t>(length) - 1;
  std::memcpy(host(text_address), c.text, length + 1);
  std::memcpy(host(kOtherPath), "/no-such-dir-qv/other", 22);
  lay_block(c, text_address);
  RPCServ_serve(kBlock, kRacer);
  EXPECT_NE(get32(kBlock + fake::word::error), kEFAULT);
  // Without the terminator the string leaves the window: the bad-address error.
  *host(end() - 1) = static_cast<std::uint8_t>(c.flip);
  lay_block(c, text_address);
  RPCServ_serve(kBlock, kRacer);
  EXPECT_EQ(get32(kBlock + fake::word::error), kEFAULT);
  expect_bystander_served();
}

INSTANTIATE_TEST_SUITE_P(Services, StringRaceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.name);
                         });

// The longest string each kind of service takes, terminator included, and the
// error one character more gives.
struct LimitCase {
  const char* name;
  RaceCase service;
  const char* prefix;  // then 'a' up to the length (mktemp's: "/." steps and "/XXXXXX")
  std::size_t limit;
  std::uint32_t error_over;
  bool at_limit_differs;  // whether the string at the limit gives another error
};

// DSP error numbers.
constexpr std::uint32_t kENAMETOOLONG = 35, kENOMEM = 12, kENOENT = 2;

const LimitCase kLimits[] = {
    {"OpenPath", kCases[0], "/", 4096, kENAMETOOLONG, true},
    {"MktempTemplate", kCases[2], "/tmp", 4096, kENAMETOOLONG, true},
    {"GetenvName", kCases[3], "QV", 1024, kENAMETOOLONG, true},
    {"PutenvEntry", kCases[8], "QV_RACE_VARIABLE=", 32768, kENOMEM, true},
    {"OpendirPath", kCases[10], "/", 4096, kENOENT, false},
    {"GetHostByNameName", kCases[12], "h", 1024, kENAMETOOLONG, true},
};

class StringLimitTest : public RacingNode, public ::testing::WithParamInterface<LimitCase> {
 protected:
  // Serves the service with a string of `length` characters; its error word.
  std::uint32_t serve_with_length(std::size_t length) {
    const LimitCase& c = GetParam();
    std::string text = c.prefix;
    if (c.service.opcode == 8) {
      // A template the host can check: short components, then the X.
      while (text.size() < length - 7) text += "/.";
      text.resize(length - 7);
      text += "/XXXXXX";
    }
    text.resize(length, 'a');
    constexpr std::uint32_t kText = kStart + 0x800;
    std::memcpy(host(kText), text.c_str(), text.size() + 1);
    lay_block(c.service, kText);
    RPCServ_serve(kBlock, kRacer);
    return get32(kBlock + fake::word::error);
  }
};

TEST_P(StringLimitTest, OneCharacterOverTheLimitIsRefused) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(serve_with_length(c.limit), c.error_over);
  if (c.at_limit_differs) {
    EXPECT_NE(serve_with_length(c.limit - 1), c.error_over);
  }
  expect_bystander_served();
}

INSTANTIATE_TEST_SUITE_P(Services, StringLimitTest, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
