#include <filesystem>
#include <fstream>
#include <system_error>

#include "qvrun_process.h"
#include "tests/common/portable.h"

namespace qvrun_test {

TempDir::TempDir() : path_(testenv::make_temp_directory("qvrun-test-")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace qvrun_test
