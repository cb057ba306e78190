// Integer values from profile (INI) files in the configuration directory; the
// text itself is read by profile_parser.
#include "platform/profile.h"

#include <exception>
#include <string>

#include "platform/config.h"
#include "platform/posix/profile_parser.h"
#include "platform/posix/text_file.h"

namespace platform {
namespace {

// Profile files are a few lines; this only keeps a wrong file from being slurped.
constexpr std::size_t kMaxProfileFileSize = 1u << 20;

}  // namespace

std::int32_t profile_get_int(const char* file_name, const char* section, const char* key,
                             std::int32_t default_value) {
  if (file_name == nullptr || section == nullptr || key == nullptr) return default_value;
  try {
    const posix::FileBytes file =
        posix::read_whole_file(config_file_path(file_name), kMaxProfileFileSize);
    if (file.status != posix::FileStatus::ok) return default_value;
    return profile_file::find_int(file.bytes, section, key).value_or(default_value);
  } catch (const std::exception&) {
    return default_value;
  }
}

}  // namespace platform
