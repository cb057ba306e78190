#include <unistd.h>

#include <cstdlib>

#include "platform/common/environment_os.h"

namespace platform::environment_os {

int set_variable(const char* name, const char* value) {
  // setenv rather than putenv: the table then holds glibc's own copy, so the
  // caller's buffer can go and nothing is left that no one owns.
  return ::setenv(name, value, 1);
}

char** entries() { return environ; }

}  // namespace platform::environment_os
