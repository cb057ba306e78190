// Integer values from profile (INI) files through the system's own reader. A
// bare name is handed over as it is, so that Windows looks it up where it looks
// for bare profile names (the Windows directory), unless QVCRT_CONFIG_DIR names
// a directory for the settings.
#include "platform/profile.h"

#include <windows.h>

#include <string>

#include "platform/config.h"

namespace platform {

std::int32_t profile_get_int(const char* file_name, const char* section, const char* key,
                             std::int32_t default_value) {
  if (file_name == nullptr || section == nullptr || key == nullptr) return default_value;
  try {
    const std::string path = config_file_path(file_name);
    // The call's unsigned result carries a negative value's bits unchanged.
    return static_cast<std::int32_t>(
        ::GetPrivateProfileIntA(section, key, default_value, path.c_str()));
  } catch (const std::exception&) {
    return default_value;
  }
}

}  // namespace platform
