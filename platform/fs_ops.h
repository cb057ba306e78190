// File-system operations by path, temporary names and the clock, as the
// file-system services of the request service use them. Results follow the C
// library: 0 or -1 with this thread's errno set (read it with last_errno()).
#ifndef PLATFORM_FS_OPS_H
#define PLATFORM_FS_OPS_H

#include <cstddef>
#include <cstdint>

namespace platform {

// Deletes a file. A directory is not a file here: it fails (rmdir removes it).
int remove_file(const char* path);
// Renames a file or directory, replacing an existing target as the host does.
int rename_path(const char* old_path, const char* new_path);
// Creates a directory with mode 0777 less the process umask.
int make_directory(const char* path);
int remove_directory(const char* path);
// The access check; `mode` in the classic numbering, passed unchanged: 0
// existence, 2 write, 4 read, 6 read and write.
int check_access(const char* path, int mode);

// The fewest X characters a template must end in.
inline constexpr std::size_t kTempTemplateXs = 6;

// Replaces the trailing run of X characters in `template_text` (at least six)
// by letters and digits so that no file of that name exists; the length stays.
// False with errno set when the template does not end in six X characters
// (EINVAL, template unchanged) or no free name was found (EEXIST, or the error
// that checking the name gave). On success errno is as it was before the call.
bool make_temp_name(char* template_text);

// Temporary names: always "/tmp/qv" followed by eight letters and digits, never
// $TMPDIR, so that their length is fixed whatever the environment holds.
inline constexpr const char kTempNamePrefix[] = "/tmp/qv";
inline constexpr std::size_t kTempNameUniqueLength = 8;
// The longest name with its terminating zero: the size a caller's buffer needs.
inline constexpr std::size_t kTempNameSize =
    sizeof(kTempNamePrefix) - 1 + kTempNameUniqueLength + 1;
static_assert(kTempNameSize == 16);

// A name no file has at the time of the call, written into `buffer` (at least
// kTempNameSize bytes) or, when it is null, into a buffer of the calling thread
// that the next call on that thread overwrites. Returns the name, or null with
// errno set when no free name was found. On success errno is as it was.
const char* temp_name(char* buffer);

// Seconds since 1 January 1970, 00:00 UTC, cut to 32 bits signed (it wraps in
// 2038, as a 32-bit time value does).
std::int32_t current_time();

}  // namespace platform

#endif
