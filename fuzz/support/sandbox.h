// Confinement for fuzz targets that make real host calls (files, directories,
// sockets) on the fuzzer's word: whatever the input asks, the machine outside
// one scratch tree is not changed and no packet leaves the process.
#ifndef FUZZ_SUPPORT_SANDBOX_H
#define FUZZ_SUPPORT_SANDBOX_H

#include <cstddef>
#include <string>

namespace crt_fuzz {

// Moves the process into namespaces of its own: a network with only its own
// loopback interface (up, so that socket calls get somewhere), and a view of the
// file system in which every mount is read-only except `writable_dir` and what
// lies below it. Unix-domain sockets, which reach the host's servers by path
// whatever the namespaces, are refused (EAFNOSUPPORT). Call it while the
// process has one thread (LLVMFuzzerInitialize, before libFuzzer starts its
// own). False, with the reason, when the system does not allow it; a target
// that would harm the machine without it must not run.
bool enter_sandbox(const std::string& writable_dir, std::string& why);

// A new empty directory below `parent` (created if missing), for a target to
// work in; empty on failure.
std::string make_scratch_directory(const std::string& parent);

// What a target that makes host calls does in LLVMFuzzerInitialize: the sandbox
// with the working directory as the writable tree (where libFuzzer writes its
// corpus and crash files), then into a new scratch directory below it,
// "fuzz-scratch/scratch-XXXXXX", removed again at exit, so that relative paths
// of the input land there. The command line is rewritten to name the same files
// from there, with crash files still going to the old working directory by
// default. With `memory_bytes` non-zero the scratch directory is a file system
// in memory of at most that size, so that what an input writes costs no disk
// and cannot fill it. Returns the scratch directory; aborts when any step fails.
std::string enter_scratch_sandbox(int* argc, char*** argv, std::size_t memory_bytes = 0);

}  // namespace crt_fuzz

#endif
