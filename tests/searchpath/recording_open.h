// An open function for the search path tests: records every path it is given and
// opens only the paths it was told to.
#ifndef TESTS_SEARCHPATH_RECORDING_OPEN_H
#define TESTS_SEARCHPATH_RECORDING_OPEN_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

#endif
