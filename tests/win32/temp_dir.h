// A fresh directory under the system's temporary directory, removed with it.
#ifndef TESTS_WIN32_TEMP_DIR_H
#define TESTS_WIN32_TEMP_DIR_H

#include <filesystem>
#include <random>
#include <string>

namespace win32test {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = base / ("win32test." + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace win32test

#endif
