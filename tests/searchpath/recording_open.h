// An open function for the search path tests: records every path it is given and
// opens only the paths it was told to.
#ifndef TESTS_SEARCHPATH_RECORDING_OPEN_H
#define TESTS_SEARCHPATH_RECORDING_OPEN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "searchpath/dllpath_testing.h"

namespace recording_open {

void reset();
// `path` opens from now on and gives `handle`.
void make_openable(const std::string& path, std::int32_t handle);
std::vector<std::string> attempts();
// Every failed attempt sets errno to kFirstErrno + its position (0-based), so a
// test can tell which attempt the error came from.
inline constexpr int kFirstErrno = 1000;
// The open function itself: flags and mode are checked against the lookup's.
std::int32_t open(const char* path, std::int32_t flags, std::int32_t mode);

}  // namespace recording_open

// Each test starts with no list, no recorded attempts and the real limits.
class SearchPathTest : public ::testing::Test {
 public:
  using Paths = std::vector<std::string>;

 protected:
  void SetUp() override {
    searchpath::testing::reset_list();
    recording_open::reset();
  }
  void TearDown() override {
    searchpath::testing::reset_list();
    searchpath::testing::set_max_directories(0);
    searchpath::testing::set_allocator(nullptr);
  }
};

#endif
