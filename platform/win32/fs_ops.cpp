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

namespace platform {
namespace {

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::uint64_t kNameCharacterCount = sizeof(kNameCharacters) - 1;
constexpr int kNameAttempts = 1000;

std::uint64_t next_random() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine();
}

void fill_unique(char* first, std::size_t count) {
  std::uint64_t bits = 0;
  int left = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (left == 0) {
      bits = next_random();
      left = 10;  // 6 bits per character, 60 of the 64 used
    }
    first[i] = kNameCharacters[(bits & 63) % kNameCharacterCount];
    bits >>= 6;
    --left;
  }
}

// Fills `count` characters at `first` until `name` is free. On success errno
// is restored; on failure it tells why.
bool draw_free_name(char* name, char* first, std::size_t count) {
  const int saved_errno = errno;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fill_unique(first, count);
    struct _stat64 status;
    if (::_stat64(name, &status) == 0) continue;
    if (errno != ENOENT) return false;  // the directory cannot be used
    errno = saved_errno;
    return true;
  }
  errno = EEXIST;
  return false;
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
  const std::size_t length = std::strlen(template_text);
  std::size_t xs = 0;
  while (xs < length && template_text[length - 1 - xs] == 'X') ++xs;
  if (xs < kTempTemplateXs) {
    errno = EINVAL;
    return false;
  }
  char* first = template_text + (length - xs);
  if (draw_free_name(template_text, first, xs)) return true;
  // The caller's template must not keep a name that was never free.
  std::memset(first, 'X', xs);
  return false;
}

const char* temp_name(char* buffer) {
  thread_local char own[kTempNameSize];
  char* name = buffer != nullptr ? buffer : own;
  constexpr std::size_t prefix = sizeof(kTempNamePrefix) - 1;
  std::memcpy(name, kTempNamePrefix, prefix);
  name[kTempNameSize - 1] = '\0';
  return draw_free_name(name, name + prefix, kTempNameUniqueLength) ? name : nullptr;
}

std::int32_t current_time() {
  // The low 32 bits, read signed.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(::_time64(nullptr)));
}

}  // namespace platform
