#include <unistd.h>

#include <cstdlib>

#include "platform/common/environment_os.h"

namespace platform::environment_os {

int set_variable(const char* name, const char* value) {
  // setenv rather than putenv: the table then holds glibc's own copy, so the
  // caller's buffer can go and nothing is left that no one owns.
  // An empty value removes the variable, as the Windows host's putenv does, so
  // that a later getenv finds none rather than "".
  if (*value == '\0') return ::unsetenv(name);
  return ::setenv(name, value, 1);
}

char** entries() { return environ; }

}  // namespace platform::environment_os
