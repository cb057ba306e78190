// The host's calls on the environment, made with the environment's lock held.
#ifndef PLATFORM_COMMON_ENVIRONMENT_OS_H
#define PLATFORM_COMMON_ENVIRONMENT_OS_H

namespace platform::environment_os {

// Sets `name` to `value`, the environment keeping its own copy of both; an
// empty value removes the variable.
// 0, or -1 with errno set.
int set_variable(const char* name, const char* value);

// The host's table of "name=value" entries, ending with a null; read it only
// with the environment's lock held.
char** entries();

}  // namespace platform::environment_os

#endif
