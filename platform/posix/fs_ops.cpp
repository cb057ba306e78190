// File-system operations by path, temporary names and the clock on Linux.
//
// mktemp and tmpnam are not used: the C library warns at link time for them,
// and tmpnam would share one static buffer between the server threads. Names
// are drawn at random per thread and checked with lstat, so that a dangling
// symbolic link counts as a taken name.
#include "platform/fs_ops.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::uint64_t kNameCharacterCount = sizeof(kNameCharacters) - 1;
// Names tried before giving up: with 62^6 or more names per template, running
// out means the directory is unusable rather than full.
constexpr int kNameAttempts = 1000;

// splitmix64: small, fast and good enough for names that are checked anyway.
std::uint64_t next_random() {
  static std::atomic<std::uint64_t> gStreams{0};
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<std::uint64_t>(::time(nullptr)) ^
             (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    // Threads seeded alike still draw apart.
    return seed ^ (gStreams.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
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
    struct stat status;
    if (::lstat(name, &status) == 0) continue;
    if (errno != ENOENT) return false;  // the directory cannot be used
    errno = saved_errno;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

int remove_file(const char* path) { return ::unlink(path); }

int rename_path(const char* old_path, const char* new_path) {
  return std::rename(old_path, new_path);
}

int make_directory(const char* path) { return ::mkdir(path, 0777); }

int remove_directory(const char* path) { return ::rmdir(path); }

int check_access(const char* path, int mode) { return ::access(path, mode); }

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
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(::time(nullptr)));
}

}  // namespace platform
