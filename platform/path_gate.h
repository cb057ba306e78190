// The gate every DSP path passes before a path service uses it. By default a
// node reaches the host's files, but never the host process itself: a path that
// resolves into the process's own /proc entry (/proc/self, /proc/thread-self,
// /proc/<the host's pid> or one of its threads' ids, /dev/fd, /dev/stdin and the
// like), a process's memory file, or a magic link of any process would hand
// a DSP program the host's descriptors and memory, or another board's.
//
// This is the one place such paths are decided; a node's confinement policy
// (platform/beneath.h) narrows what passes it further.
#ifndef PLATFORM_PATH_GATE_H
#define PLATFORM_PATH_GATE_H

namespace platform {

// True, with errno EACCES, when `path` may not be used by a DSP program; false
// (errno kept) otherwise. A path that does not exist passes as far as it does
// not: the service itself then fails as the host fails it.
bool path_gate_refuses(const char* path);

}  // namespace platform

#endif
