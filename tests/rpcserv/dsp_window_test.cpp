// The window is the only way to DSP memory: every extent is checked whole.
#include "rpcserv/dsp_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rpcserv/byte_order.h"
#include "rpcserv/dsp_string.h"
#include "rpcserv/rpcserv.h"

namespace {

using rpcserv::DspString;
using rpcserv::DspWindow;
using rpcserv::kPathLimit;

// The window is 0x100 bytes, so DSP address 0x1000 + n lies at memory_ + n; the tests use n on
// both sides.
constexpr std::uint32_t kStart = 0x1000;
constexpr std::uint32_t kEnd = 0x1100;

class WindowTest : public ::testing::Test {
 protected:
  alignas(8) std::uint8_t memory_[kEnd - kStart] = {};
  DspWindow window(bool same = true) {
    return *DspWindow::from_bounds(memory_, kStart, kEnd, same);
  }
};

struct SpanCase {
  std::uint32_t address;
  // 64 bits wide so that the 2^40 row reaches span() whole; cut to 32 bits it would become 0, an
  // ordinary empty extent.
  std::uint64_t length;
  long offset;  // expected offset from the base, -1 for a miss
};

TEST_F(WindowTest, SpanIsInsideOrNull) {
  const SpanCase cases[] = {
      {0, 1, -1},  // 0 is never an address
      {0, 0, -1},
      {kStart - 1, 1, -1},  // below
      {kStart - 1, 2, -1},  // straddles the start
      {kStart, 0x100, 0},   // the whole window
      {kStart, 0x101, -1},  // one past
      {kEnd - 1, 1, 0xFF},  // last byte
      {kEnd - 1, 2, -1},    // straddles the end
      {kEnd, 0, -1},        // past the end, even empty
      {kStart + 0x80, 0xFFFFFFFF, -1},
      {kStart + 0x80, std::uint64_t{1} << 40, -1},
      {0xFFFFFFFF, 1, -1},
  };
  const DspWindow w = window();
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address << " +" << c.length);
    std::uint8_t* p = w.span(c.address, c.length);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, memory_ + c.offset);
    }
  }
}

TEST_F(WindowTest, WindowEndingAtTheTopOfTheAddressSpace) {
  // dsp_memory_end 0 stands for 2^32.
  auto w = DspWindow::from_bounds(memory_, 0xFFFFFF00, 0, true);
  ASSERT_TRUE(w);
  // 0x100000000 - 0xFFFFFF00 = 0x100. A plain "end below start" check would refuse this window.
  EXPECT_EQ(w->size(), 0x100u);
  EXPECT_EQ(w->span(0xFFFFFFFC, 4), memory_ + 0xFC);
  EXPECT_EQ(w->span(0xFFFFFFFF, 1), memory_ + 0xFF);
  EXPECT_EQ(w->span(0xFFFFFFFC, 5), nullptr);
  EXPECT_EQ(w->span(0, 1), nullptr);  // no wrap-around to 0
}

TEST_F(WindowTest, WindowFromZeroNeverMapsAddressZero) {
  auto w = DspWindow::from_bounds(memory_, 0, 0x100, true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->span(0, 4), nullptr);
  EXPECT_EQ(w->span(1, 4), memory_ + 1);
}

TEST_F(WindowTest, ImpossibleWindowsAreRefused) {
  EXPECT_FALSE(DspWindow::from_bounds(memory_, 0x2000, 0x1000, true));  // end below start
  EXPECT_FALSE(DspWindow::from_bounds(nullptr, kStart, kEnd, true));    // nothing mapped
  // 0x100 bytes from here would pass UINTPTR_MAX. The pointer is made only for the bounds check;
  // the test does not read through it.
  void* near_top = reinterpret_cast<void*>(UINTPTR_MAX - 0x10);
  EXPECT_FALSE(DspWindow::from_bounds(near_top, kStart, kEnd, true));  // host addresses wrap
  // Equal bounds make a valid window of size 0, for which a null base is accepted, unlike the
  // non-empty window above.
  auto empty = DspWindow::from_bounds(nullptr, kStart, kStart, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->span(kStart, 0), nullptr);
}

TEST_F(WindowTest, StringNeedsItsTerminatorInsideTheWindow) {
  using Status = DspString::Status;
  const DspWindow w = window();
  std::memcpy(memory_ + 0x10, "abc", 4);
  const DspString abc = DspString::copy(w, kStart + 0x10, kPathLimit);
  ASSERT_TRUE(abc);
  EXPECT_STREQ(abc.c_str(), "abc");
  EXPECT_EQ(abc.length(), 3u);
  EXPECT_NE(static_cast<const void*>(abc.c_str()), memory_ + 0x10);  // a copy
  EXPECT_EQ(DspString::copy(w, 0, kPathLimit).status(), Status::bad_address);
  EXPECT_EQ(DspString::copy(w, kEnd, kPathLimit).status(), Status::bad_address);

  // Text up to the very last byte, which is the terminator.
  std::memset(memory_ + 0xF0, 'x', 0x0F);
  memory_[0xFF] = 0;
  EXPECT_EQ(DspString::copy(w, kStart + 0xF0, kPathLimit).length(), 0x0Fu);
  // The last byte is a terminator alone, so this is a valid empty string and not a bad address.
  EXPECT_STREQ(DspString::copy(w, kEnd - 1, kPathLimit).c_str(), "");
  // The same text without a terminator runs out of the window.
  memory_[0xFF] = 'x';
  EXPECT_EQ(DspString::copy(w, kStart + 0xF0, kPathLimit).status(), Status::bad_address);
  EXPECT_EQ(DspString::copy(w, kEnd - 1, kPathLimit).status(), Status::bad_address);
}

TEST_F(WindowTest, StringOverItsLimitIsTooLongAndNotCopied) {
  using Status = DspString::Status;
  const DspWindow w = window();
  std::memset(memory_ + 0x10, 'y', 8);
  memory_[0x18] = 0;
  // Eight characters and the terminator: a limit of 9 takes them, 8 does not.
  EXPECT_STREQ(DspString::copy(w, kStart + 0x10, 9).c_str(), "yyyyyyyy");
  EXPECT_EQ(DspString::copy(w, kStart + 0x10, 8).status(), Status::too_long);
  // Where the window ends before the limit, the missing terminator is a bad address.
  std::memset(memory_ + 0xFE, 'x', 2);
  // Two bytes are left from kEnd - 2. Limits of 3 and 2 reach the window's end without a
  // terminator and give bad_address; a limit of 1 is used up first and gives too_long.
  EXPECT_EQ(DspString::copy(w, kEnd - 2, 3).status(), Status::bad_address);
  EXPECT_EQ(DspString::copy(w, kEnd - 2, 2).status(), Status::bad_address);
  EXPECT_EQ(DspString::copy(w, kEnd - 2, 1).status(), Status::too_long);
  // A limit past the inline copy takes host memory.
  std::memcpy(memory_ + 0x10, "abc", 4);
  EXPECT_STREQ(DspString::copy(w, kStart + 0x10, 2 * kPathLimit).c_str(), "abc");
}

TEST_F(WindowTest, StringStoredBackOnlyWhereItWasRead) {
  const DspWindow w = window();
  std::memcpy(memory_ + 0x20, "abcXXX", 7);
  DspString text = DspString::copy(w, kStart + 0x20, kPathLimit);
  ASSERT_TRUE(text);
  // Overwrites only the three X characters; the terminator at index 6 stays, so the length is
  // unchanged.
  std::memcpy(text.data() + 3, "123", 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(memory_ + 0x20), "abcXXX");  // the copy changed
  ASSERT_TRUE(text.store(w));
  EXPECT_STREQ(reinterpret_cast<const char*>(memory_ + 0x20), "abc123");
  // A window that no longer holds the whole string gets nothing.
  const DspWindow shorter = *DspWindow::from_bounds(memory_, kStart, kStart + 0x24, true);
  // The shorter window ends at offset 0x24, while the string with its terminator needs 0x20 to
  // 0x26. The changed "zzz" would fit, so unchanged memory shows that store() writes nothing
  // rather than a part.
  std::memcpy(text.data(), "zzz", 3);
  EXPECT_FALSE(text.store(shorter));
  EXPECT_STREQ(reinterpret_cast<const char*>(memory_ + 0x20), "abc123");
}

TEST_F(WindowTest, WordsInTheDspsByteOrder) {
  const DspWindow other = window(false);
  // With the other order on a little-endian host the high byte goes first: 11 22 33 44 at offsets
  // 4 to 7. Read in the host's order, the same bytes give 0x44332211.
  ASSERT_TRUE(other.write32(kStart + 4, 0x11223344));
  EXPECT_EQ(memory_[4], 0x11);
  EXPECT_EQ(memory_[7], 0x44);
  EXPECT_EQ(other.read32(kStart + 4), 0x11223344u);
  EXPECT_EQ(window(true).read32(kStart + 4), 0x44332211u);

  ASSERT_TRUE(other.write16(kStart + 9, 0x1234));  // misaligned
  EXPECT_EQ(memory_[9], 0x12);
  EXPECT_EQ(memory_[10], 0x34);
  EXPECT_EQ(other.read16(kStart + 9), 0x1234);

  ASSERT_TRUE(other.write32(kStart + 0x21, 0xA1B2C3D4));  // misaligned
  EXPECT_EQ(other.read32(kStart + 0x21), 0xA1B2C3D4u);
  // The raw read skips the conversion: bytes A1 B2 C3 D4 load as 0xD4C3B2A1 on a little-endian
  // host.
  EXPECT_EQ(other.read_raw32(kStart + 0x21), 0xD4C3B2A1u);
}

TEST_F(WindowTest, WordThatLeavesTheWindowIsNotTouched) {
  const DspWindow w = window();
  // A non-zero pattern, because the refused writes below all carry 0 and would not show in zeroed
  // memory.
  std::memset(memory_, 0x5A, sizeof memory_);
  // Only three bytes remain from kEnd - 3, so the write must fail whole, without storing the part
  // that fits.
  EXPECT_FALSE(w.write32(kEnd - 3, 0));
  EXPECT_FALSE(w.write16(kEnd - 1, 0));
  EXPECT_FALSE(w.write32(0, 0));
  EXPECT_FALSE(w.read32(kEnd - 2));
  for (std::uint8_t byte : memory_) ASSERT_EQ(byte, 0x5A);
}

TEST_F(WindowTest, HostPointersMapBack) {
  const DspWindow w = window(false);
  // Address 0 is never mapped, so from_host() can return 0 for pointers outside the window without
  // ambiguity.
  EXPECT_EQ(w.from_host(nullptr), 0u);
  EXPECT_EQ(w.from_host(w.span(kStart + 0x42, 1)), kStart + 0x42);
  EXPECT_EQ(w.from_host(memory_ + sizeof memory_), 0u);  // one past the end
  std::uint8_t elsewhere = 0;
  EXPECT_EQ(w.from_host(&elsewhere), 0u);
}

TEST_F(WindowTest, RecordAccessStaysInsideTheRecord) {
  const DspWindow w = window();
  auto record = w.record(kStart + 0x40, 8);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->dsp_address(), kStart + 0x40);
  EXPECT_TRUE(record->write32(4, 7));
  // Offset 5 plus 4 bytes is 9, past the record's 8, though still inside the window: the record's
  // own length is the bound. The read16(), bytes() and sub() calls below also end at 9.
  EXPECT_FALSE(record->write32(5, 7));
  EXPECT_FALSE(record->read16(7));
  EXPECT_EQ(record->bytes(8, 1), nullptr);
  EXPECT_FALSE(record->sub(4, 5));
  auto tail = record->sub(4, 4);
  ASSERT_TRUE(tail);
  // Offsets in a sub-record count from its own start, so 0 here is the word written at offset 4
  // above.
  EXPECT_EQ(tail->read32(0), 7u);
  EXPECT_FALSE(w.record(kEnd - 4, 8));
}

TEST(ByteOrder, ConversionsReverseOnlyForTheOtherOrder) {
  EXPECT_EQ(rpcserv::convert32(0x11223344, false), 0x44332211u);
  EXPECT_EQ(rpcserv::convert32(0x11223344, true), 0x11223344u);
  EXPECT_EQ(rpcserv::convert16(0x1234, false), 0x3412u);
  EXPECT_EQ(rpcserv::convert16(0x1234, true), 0x1234u);
  EXPECT_EQ(rpcserv::convert16(0xABCD1234, false), 0x3412u);  // upper half clear
  EXPECT_EQ(rpcserv::convert16(0xABCD1234, true), 0x1234u);

  // The one-argument forms take the order from this process-wide setting, which outlasts the test;
  // the last call leaves it at true.
  RPCServ_set_same_byte_order(false);
  EXPECT_EQ(rpcserv::convert32(0x11223344), 0x44332211u);
  RPCServ_set_same_byte_order(true);
  EXPECT_EQ(rpcserv::convert32(0x11223344), 0x11223344u);
}

}  // namespace
