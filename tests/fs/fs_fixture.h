// A served node (both byte orders) with a temporary directory of its own, and
// the places in DSP memory where the tests lay their strings and buffers.
#ifndef TESTS_FS_FS_FIXTURE_H
#define TESTS_FS_FS_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/portable.h"
#include "tests/rpcserv/serve_fixture.h"

namespace fstest {

using fake::DspMemory;

enum Op : std::uint32_t {
  kRemove = 7,
  kMktemp = 8,
  kGetenv = 9,
  kTime = 11,
  kArgsize = 16,
  kArgcopy = 17,
  kExit = 18,
  kTempname = 19,
  kHook24 = 24,
  kHook25 = 25,
  kMkdir = 28,
  kRmdir = 29,
  kPutenv = 30,
  kStub31 = 31,
  kStub32 = 32,
  kAccess = 33,
  kRename = 58,
};

// Places in the node's memory, clear of the block at +0x100.
inline constexpr std::uint32_t kText1 = DspMemory::kStart + 0x800;
inline constexpr std::uint32_t kText2 = DspMemory::kStart + 0xA00;
inline constexpr std::uint32_t kDestination = DspMemory::kStart + 0x1000;
inline constexpr std::uint32_t kOutside = DspMemory::kEnd + 0x100;
inline constexpr std::uint8_t kFill = 0xEE;

inline constexpr std::uint32_t kEFAULT = 14;

class FsTest : public fake::ServeTest {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    fake::ServeTest::SetUp();
    const std::string made = testenv::make_temp_directory("fs_services_");
    ASSERT_FALSE(made.empty());
    dir = made;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    fake::ServeTest::TearDown();
  }

  std::string in_dir(const std::string& name) const { return (dir / name).string(); }

  // Lays `text` at `address` and the block, then serves it.
  void call(std::uint32_t op, std::initializer_list<std::uint32_t> args) {
    lay_block(op, args);
    serve();
  }
  void fill_destination(std::uint32_t length = 64) {
    for (std::uint32_t i = 0; i < length; ++i) *dsp.host(kDestination + i) = kFill;
  }
  std::string bytes_at(std::uint32_t address, std::uint32_t length) {
    return std::string(reinterpret_cast<const char*>(dsp.host(address)), length);
  }
  std::string string_at(std::uint32_t address) {
    return std::string(reinterpret_cast<const char*>(dsp.host(address)));
  }
  bool destination_untouched(std::uint32_t length = 64) {
    for (std::uint32_t i = 0; i < length; ++i) {
      if (*dsp.host(kDestination + i) != kFill) return false;
    }
    return true;
  }
};

}  // namespace fstest

#endif
