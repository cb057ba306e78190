// A fresh configuration directory for each test, named by QVCRT_CONFIG_DIR, with
// QVCRT_REGISTRY unset.
#ifndef TESTS_SETTINGS_SETTINGS_DIRECTORY_H
#define TESTS_SETTINGS_SETTINGS_DIRECTORY_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/host_settings.h"

class SettingsDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qvcrt-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    setenv("QVCRT_CONFIG_DIR", directory_.c_str(), 1);
    unsetenv("QVCRT_REGISTRY");
    platform::host_settings_read();
  }
  void TearDown() override {
    unsetenv("QVCRT_CONFIG_DIR");
    unsetenv("QVCRT_REGISTRY");
    platform::host_settings_read();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string path(std::string_view name) const { return directory_ + "/" + std::string(name); }

  // Writes the file whole, under another name first, so that a reader never sees
  // half of it.
  void write_file(std::string_view name, std::string_view bytes) const {
    const std::string temporary = path(std::string(name) + ".new");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(out.good());
    }
    std::filesystem::rename(temporary, path(name));
  }

  std::string directory_;
};

#endif
