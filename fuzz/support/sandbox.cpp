// Namespaces rather than a chroot: libFuzzer keeps writing its corpus and crash
// files by the paths it was given, and the sanitizers keep reaching their
// symbolizer, so the file system stays where it is, only read-only.
#include "fuzz/support/sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace crt_fuzz {
namespace {

bool fail(std::string& why, std::string_view step) {
  why = std::string(step) + ": " + std::strerror(errno);
  return false;
}

bool write_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// An unprivileged process needs a user namespace for the others; it keeps its
// own ids in it so that the files it writes stay its own.
bool enter_user_namespace(std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) return fail(why, "unshare(user)");
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return fail(why, "user namespace id maps");
  return true;
}

bool set_mount_attributes(const char* path, std::uint64_t set, std::uint64_t clear) {
  mount_attr attr{};
  attr.attr_set = set;
  attr.attr_clr = clear;
  return syscall(SYS_mount_setattr, AT_FDCWD, path, AT_RECURSIVE, &attr, sizeof attr) == 0;
}

bool bring_up_loopback(std::string& why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(why, "socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok || fail(why, "bringing up lo");
}

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kNativeArch = 0;
#endif

// Unix-domain sockets are named by paths, and a path reaches the host's own
// servers (the system log, resolvers, daemons) whatever the network namespace
// and the mounts say: a read-only mount does not stop a connect or a datagram.
// socket() refuses the family, so that none can be made. A filter against the
// library's own calls, not against hostile code (other ways into the same call
// are left open).
bool refuse_unix_sockets(std::string& why) {
  if (kNativeArch == 0) {
    why = "unix sockets: no filter for this architecture";
    return false;
  }
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(why, "no new privileges");
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return fail(why, "socket filter");
  return true;
}

}  // namespace

bool enter_sandbox(const std::string& writable_dir, std::string& why) {
  char resolved[PATH_MAX];
  if (realpath(writable_dir.c_str(), resolved) == nullptr) return fail(why, writable_dir);
  if (geteuid() != 0 && !enter_user_namespace(why)) return false;
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return fail(why, "unshare(mount, network)");
  // Private first: nothing done below may reach the mounts outside.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail(why, "making the mounts private");
  if (!set_mount_attributes("/", MOUNT_ATTR_RDONLY, 0)) return fail(why, "read-only /");
  // A bind mount of its own, which alone is made writable again.
  if (mount(resolved, resolved, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return fail(why, std::string("binding ") + resolved);
  if (!set_mount_attributes(resolved, 0, MOUNT_ATTR_RDONLY))
    return fail(why, std::string("writable ") + resolved);
  return bring_up_loopback(why) && refuse_unix_sockets(why);
}

std::string make_scratch_directory(const std::string& parent) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return {};
  std::string pattern = parent + "/scratch-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

namespace {

std::string scratch_to_remove;

bool scratch_in_memory = false;

void remove_scratch() {
  if (scratch_in_memory) {
    // Out of it first, then the memory goes, then the directory below it.
    if (chdir("/") != 0 || umount2(scratch_to_remove.c_str(), MNT_DETACH) != 0) return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch_to_remove, ignored);
}

bool mount_in_memory(const std::string& directory, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return mount("fuzz-scratch", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
               options.c_str()) == 0;
}

// libFuzzer's flags that name files; their relative values are made absolute.
constexpr std::string_view kPathFlags[] = {
    "-artifact_prefix=", "-exact_artifact_path=", "-dict=",
    "-features_dir=",    "-merge_control_file=",  "-data_flow_trace="};

std::string absolute(const std::string& home, std::string_view path) {
  return path.empty() || path.front() == '/' ? std::string(path) : home + "/" + std::string(path);
}

// The command line with its paths made absolute, so that it still names the same
// files after the move into the scratch directory, and crash files going to the
// old working directory unless the command line sends them elsewhere.
void absolute_command_line(const std::string& home, int* argc, char*** argv) {
  static std::vector<std::string> kept;
  static std::vector<char*> pointers;
  bool artifacts_named = false;
  for (int i = 0; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    if (i == 0) {
      kept.emplace_back(arg);
    } else if (!arg.starts_with('-')) {
      kept.push_back(absolute(home, arg));
    } else {
      std::string rewritten(arg);
      for (std::string_view flag : kPathFlags) {
        if (!arg.starts_with(flag)) continue;
        rewritten = std::string(flag) + absolute(home, arg.substr(flag.size()));
        artifacts_named = artifacts_named || flag.find("artifact") != std::string_view::npos;
      }
      kept.push_back(std::move(rewritten));
    }
  }
  if (!artifacts_named) kept.push_back("-artifact_prefix=" + home + "/");
  for (std::string& arg : kept) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(kept.size());
  *argv = pointers.data();
}

}  // namespace

std::string enter_scratch_sandbox(int* argc, char*** argv, std::size_t memory_bytes) {
  std::error_code error;
  const std::string home = std::filesystem::current_path(error).string();
  std::string why;
  if (error || !enter_sandbox(home, why)) {
    std::fprintf(stderr, "fuzz sandbox: %s\n", error ? error.message().c_str() : why.c_str());
    std::abort();
  }
  const std::string scratch = make_scratch_directory(home + "/fuzz-scratch");
  if (scratch.empty() || (memory_bytes != 0 && !mount_in_memory(scratch, memory_bytes)) ||
      chdir(scratch.c_str()) != 0) {
    std::perror("fuzz sandbox: scratch directory");
    std::abort();
  }
  scratch_in_memory = memory_bytes != 0;
  absolute_command_line(home, argc, argv);
  scratch_to_remove = scratch;
  std::atexit(remove_scratch);
  return scratch;
}

}  // namespace crt_fuzz
