#include <cerrno>
#include <cstdlib>

#include "platform/common/environment_os.h"

namespace platform::environment_os {

int set_variable(const char* name, const char* value) {
  // _putenv_s keeps its own copy. As the host's putenv does, an empty value
  // removes the variable.
  const errno_t result = ::_putenv_s(name, value);
  if (result == 0) return 0;
  errno = result;
  return -1;
}

char** entries() { return _environ; }

}  // namespace platform::environment_os
