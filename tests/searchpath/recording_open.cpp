#include "recording_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "searchpath/dllpath.h"

namespace recording_open {
namespace {

std::mutex gMutex;  // guards the two below
std::vector<std::string> gAttempts;
std::map<std::string, std::int32_t> gOpenable;

}  // namespace

void reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gAttempts.clear();
  gOpenable.clear();
}

void make_openable(const std::string& path, std::int32_t handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOpenable[path] = handle;
}

std::vector<std::string> attempts() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gAttempts;
}

std::int32_t open(const char* path, std::int32_t flags, std::int32_t mode) {
  EXPECT_EQ(flags, kDLLPathOpenFlags);
  EXPECT_EQ(mode, 0);
  std::lock_guard<std::mutex> lock(gMutex);
  std::string recorded(path);
#if defined(_WIN32)
  // The cases are written with '/'; where the host joins with '\' they are
  // compared in that form (tests/win32 checks the separator itself).
  std::replace(recorded.begin(), recorded.end(), '\\', '/');
#endif
  gAttempts.push_back(recorded);
  const auto found = gOpenable.find(recorded);
  if (found != gOpenable.end()) return found->second;
  errno = kFirstErrno + static_cast<int>(gAttempts.size()) - 1;
  return -1;
}

}  // namespace recording_open
