// A directory of a test's own under the temporary directory, removed with
// everything in it when the object goes. path() is empty when none could be
// made.
#ifndef TESTS_COMMON_SCRATCH_DIRECTORY_H
#define TESTS_COMMON_SCRATCH_DIRECTORY_H

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/common/portable.h"

namespace testenv {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) : path_(make_temp_directory(prefix)) {}
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testenv

#endif
