// Path operations confined beneath a host directory, the root of a node's
// confinement policy. A path is the DSP program's: "/" and "" name the root, a
// leading "/" is taken relative to the root, ".." never climbs above it and no
// symbolic link (however placed, or swapped in while the call runs) leads out.
// An attempt to leave the root fails with errno EACCES and touches nothing; a
// name that does not exist beneath the root fails as the host fails it (ENOENT).
//
// Results follow the unconfined operations (file.h, fs_ops.h, dir_search.h):
// the same values, the same errno.
#ifndef PLATFORM_BENEATH_H
#define PLATFORM_BENEATH_H

#include <cstdint>
#include <string>

#include "platform/dir_search.h"
#include "platform/host_stat.h"

namespace platform {

// An open root directory; only this interface looks inside.
struct Root;

// Opens `directory` (a host path) as a root; null with errno set when it is not
// a directory that can be opened.
Root* root_open(const char* directory);
// Null is nothing to close.
void root_close(Root* root);

std::int32_t beneath_file_open(const Root& root, const char* path, std::int32_t host_flags, std::int32_t mode);
std::int32_t beneath_file_stat(const Root& root, const char* path, HostStat* stat);
int beneath_remove_file(const Root& root, const char* path);
int beneath_rename_path(const Root& root, const char* old_path, const char* new_path);
int beneath_make_directory(const Root& root, const char* path);
int beneath_remove_directory(const Root& root, const char* path);
int beneath_check_access(const Root& root, const char* path, int mode);
DirSearch* beneath_dir_search_open(const Root& root, const char* path);
// make_temp_name and temp_name with every name checked beneath the root; the
// names stay DSP paths ("/tmp/qv..." is the root's tmp directory).
bool beneath_make_temp_name(const Root& root, char* template_text);
const char* beneath_temp_name(const Root& root, char* buffer);

// The host path that `path` names beneath the root, for the checks that every
// DSP path passes whatever its policy (platform/path_gate.h): a root that holds
// the host's /proc, or a device name on Windows, must not open the way into the
// host process. Lexical: the root's resolution still decides where it leads.
std::string beneath_host_path(const Root& root, const char* path);

// Whether the last confined operation of this thread failed because its path
// (or a link on the way) leads outside the root, rather than for a reason the
// host gave.
bool beneath_last_was_escape();

// For tests: resolve by the component-by-component walk even where the kernel
// offers its own confined resolution (no effect where there is only one way).
void beneath_force_walk(bool force);

}  // namespace platform

#endif
