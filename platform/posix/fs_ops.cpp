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

#include "platform/common/temp_names.h"

namespace platform {

// splitmix64: small, fast and good enough for names that are checked anyway.
std::uint64_t temp_names::random_word() {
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

namespace {

int probe_name(const char* name, const void*) {
  struct stat status;
  return ::lstat(name, &status);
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
  return temp_names::make_temp_name_by(template_text, probe_name, nullptr);
}

const char* temp_name(char* buffer) { return temp_names::temp_name_by(buffer, probe_name, nullptr); }

std::int32_t current_time() {
  // The low 32 bits, read signed.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(::time(nullptr)));
}

}  // namespace platform
