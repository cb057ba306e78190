// File-system operations by path, temporary names and the clock on Windows.
// Temporary names are drawn as on Linux rather than with the C library's mktemp
// (26 names per template) or tmpnam (one static buffer for all threads).
#include "platform/fs_ops.h"

#include <direct.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/common/temp_names.h"

namespace platform {

std::uint64_t temp_names::random_word() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine();
}

namespace {

int probe_name(const char* name, const void*) {
  struct _stat64 status;
  return ::_stat64(name, &status);
}

}  // namespace

int remove_file(const char* path) { return ::_unlink(path); }

int rename_path(const char* old_path, const char* new_path) {
  return std::rename(old_path, new_path);
}

int make_directory(const char* path) { return ::_mkdir(path); }

int remove_directory(const char* path) { return ::_rmdir(path); }

int check_access(const char* path, int mode) { return ::_access(path, mode); }

bool make_temp_name(char* template_text) {
  return temp_names::make_temp_name_by(template_text, probe_name, nullptr);
}

const char* temp_name(char* buffer) { return temp_names::temp_name_by(buffer, probe_name, nullptr); }

std::int32_t current_time() {
  // The low 32 bits, read signed.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(::_time64(nullptr)));
}

}  // namespace platform
