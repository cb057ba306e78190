#include "platform/common/temp_names.h"

#include <cerrno>
#include <cstring>

#include "platform/fs_ops.h"

namespace platform::temp_names {
namespace {

// Names tried before giving up: with 62^6 or more names per template, running
// out means the directory is unusable rather than full.
constexpr int kNameAttempts = 1000;

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::uint64_t kNameCharacterCount = sizeof(kNameCharacters) - 1;

void fill_unique(char* first, std::size_t count) {
  std::uint64_t bits = 0;
  int left = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (left == 0) {
      bits = random_word();
      left = 10;  // 6 bits per character, 60 of the 64 used
    }
    first[i] = kNameCharacters[(bits & 63) % kNameCharacterCount];
    bits >>= 6;
    --left;
  }
}

// Fills `count` characters at `first` until `name` is free. On success errno
// is restored; on failure it tells why.
bool draw_free_name(char* name, char* first, std::size_t count, Probe probe, const void* context) {
  const int saved_errno = errno;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fill_unique(first, count);
    if (probe(name, context) == 0) continue;
    if (errno != ENOENT) return false;  // the directory cannot be used
    errno = saved_errno;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool make_temp_name_by(char* template_text, Probe probe, const void* context) {
  const std::size_t length = std::strlen(template_text);
  std::size_t xs = 0;
  while (xs < length && template_text[length - 1 - xs] == 'X') ++xs;
  if (xs < kTempTemplateXs) {
    errno = EINVAL;
    return false;
  }
  char* first = template_text + (length - xs);
  if (draw_free_name(template_text, first, xs, probe, context)) return true;
  // The caller's template must not keep a name that was never free.
  std::memset(first, 'X', xs);
  return false;
}

const char* temp_name_by(char* buffer, Probe probe, const void* context) {
  thread_local char own[kTempNameSize];
  char* name = buffer != nullptr ? buffer : own;
  constexpr std::size_t prefix = sizeof(kTempNamePrefix) - 1;
  std::memcpy(name, kTempNamePrefix, prefix);
  name[kTempNameSize - 1] = '\0';
  return draw_free_name(name, name + prefix, kTempNameUniqueLength, probe, context) ? name : nullptr;
}

}  // namespace platform::temp_names
