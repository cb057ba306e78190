// Confinement for fuzz targets that make real host calls (files, directories,
// sockets) on the fuzzer's word: whatever the input asks, the machine outside
// one scratch tree is not changed and no packet leaves the process.
#ifndef FUZZ_SUPPORT_SANDBOX_H
#define FUZZ_SUPPORT_SANDBOX_H

#include <string>

namespace crt_fuzz {

// Moves the process into namespaces of its own: a network with only its own
// loopback interface (up, so that socket calls get somewhere), and a view of the
// file system in which every mount is read-only except `writable_dir` and what
// lies below it. Call it while the process has one thread (LLVMFuzzerInitialize,
// before libFuzzer starts its own). False, with the reason, when the system does
// not allow it; a target that would harm the machine without it must not run.
bool enter_sandbox(const std::string& writable_dir, std::string& why);

// A new empty directory below `parent` (created if missing), for a target to
// work in; empty on failure.
std::string make_scratch_directory(const std::string& parent);

}  // namespace crt_fuzz

#endif
