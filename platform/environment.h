// The host process's environment. The C library's getenv and putenv are not
// safe against each other across threads, so every use in this library goes
// through here and one process-wide lock serialises them.
#ifndef PLATFORM_ENVIRONMENT_H
#define PLATFORM_ENVIRONMENT_H

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Called with the variable's value while the lock is held: copy it out, and
// call nothing that reaches the environment.
using EnvVisitor = void (*)(const char* value, void* context);

// Calls `visit` with the value of variable `name`; false, without a call, when
// it is not set. errno is left as it was.
bool env_visit(const char* name, EnvVisitor visit, void* context);

// The value of `name` copied out; nullopt when it is not set (or memory ran
// out for the copy).
std::optional<std::string> env_get(const char* name);

// Sets a variable from `entry`, "name=value": the first '=' ends the name. The
// environment keeps its own copy, so the caller may release `entry` afterwards;
// the text is split in place (the '=' becomes a zero) on the way. Returns 0, or
// -1 with errno EINVAL (no '=', or an empty name) or ENOMEM.
int env_put(char* entry);

// Every variable as "name=value", in the host's order: a copy of the whole
// environment as it is now.
std::vector<std::string> env_entries();

}  // namespace platform

#endif
