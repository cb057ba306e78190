// A fresh directory under the system's temporary directory, removed with it.
#ifndef TESTS_WIN32_TEMP_DIR_H
#define TESTS_WIN32_TEMP_DIR_H

#include <string>

#include "tests/common/scratch_directory.h"

namespace win32test {

class TempDir : public testenv::ScratchDirectory {
 public:
  TempDir() : ScratchDirectory("win32test.") {}
  std::string file(const std::string& name) const { return path() + "\\" + name; }
};

}  // namespace win32test

#endif
