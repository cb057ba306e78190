// The descriptors that DSP programs may use. Every OS object of this process is a
// descriptor (the library's events, the simulator's channels, the host program's
// own files), so a number coming from a DSP program is honoured only when the
// library issued it to a DSP program: opened files, library files, sockets.
//
// An entry also records the descriptor's translation mode (text or untranslated),
// which has no effect on the data on this host but is reported back by the mode
// switch.
//
// Closing: a descriptor issued here is closed only through descriptor_close, which
// forgets the entry before the number goes back to the kernel, so that a number
// reused by a later open is never taken for the old one. Operations in flight hold
// a DescriptorUse; while one does, the close is deferred to the last of them, so an
// operation never ends up on an object that reused the number.
//
// Owner: the node whose request opened a descriptor (platform/acting_node.h),
// recorded again by the request service, so that the node's descriptors can be
// closed when the node goes. While a request is served, a descriptor of another
// node is refused as one not issued (EBADF): a node reaches only its own.
//
// All functions are safe to call from any thread.
#ifndef PLATFORM_DESCRIPTOR_TABLE_H
#define PLATFORM_DESCRIPTOR_TABLE_H

#include <cstdint>

namespace platform {

enum class DescriptorKind : std::uint8_t { file, socket };

// Translation modes as the mode switch reports them.
inline constexpr std::int32_t kTextMode = 0x4000;
inline constexpr std::int32_t kUntranslatedMode = 0x8000;

// Records `fd` as issued to DSP programs. False for a negative number, or for one
// that is recorded and still in use or being closed (then nothing changes). An idle
// entry left by a number closed behind the table's back is replaced.
bool descriptor_issue(std::int32_t fd, DescriptorKind kind, std::int32_t mode = kUntranslatedMode);

// True when `fd` is issued with `kind` and not being closed. Only a snapshot: use
// DescriptorUse around an operation on the descriptor.
bool descriptor_is_issued(std::int32_t fd, DescriptorKind kind);

// Forgets `fd` without closing it, for a descriptor that no operation can be using
// yet (undoing an issue on a failure path). False when it is not issued or an
// operation holds it; the caller then still owns nothing new.
bool descriptor_release(std::int32_t fd);

// Forgets `fd` and closes it. -1 with errno EBADF when it is not issued with `kind`
// (or already being closed); otherwise the close's result, or 0 when operations
// still hold it and the last of them closes it.
std::int32_t descriptor_close(std::int32_t fd, DescriptorKind kind);

// The same, for descriptors on which an operation can block indefinitely (a
// socket's receive or accept): when operations still hold `fd`, `wake(fd)` is
// called first, with the number still open and the table locked, so that they
// return and the deferred close can happen. `wake` must not block or touch the
// table.
using DescriptorWake = void (*)(std::int32_t fd);
std::int32_t descriptor_close_waking(std::int32_t fd, DescriptorKind kind, DescriptorWake wake);

// An issued descriptor that no node owns (the state after descriptor_issue).
inline constexpr std::int32_t kNoOwner = -1;

// Whether `fd` of `kind` is issued to another node, or to another registration
// of the acting node, than the acting one's (acting_node.h).
bool descriptor_owned_elsewhere(std::int32_t fd, DescriptorKind kind);

// Records `owner` as the owner of `fd`. False when `fd` is not issued with
// `kind` or is being closed.
bool descriptor_set_owner(std::int32_t fd, DescriptorKind kind, std::int32_t owner);

// How many descriptors of either kind `owner` owns, those being closed included
// (they still hold a host object).
std::int32_t descriptor_count_owned(std::int32_t owner);

// Closes every descriptor of `kind` that `owner` owns, as descriptor_close_waking
// closes each (`wake` may be null); returns how many. errno is kept.
std::int32_t descriptor_close_owned(std::int32_t owner, DescriptorKind kind, DescriptorWake wake);

// Replaces the translation mode of an issued descriptor and returns the previous
// one; -1 with errno EBADF when `fd` is not issued with `kind`.
std::int32_t descriptor_exchange_mode(std::int32_t fd, DescriptorKind kind, std::int32_t mode);

// Whether a transfer on the issued descriptor `fd` can wait for another party:
// `probe` decides it once per issue, with the descriptor held, and the entry
// keeps the answer, so that later asks cost one look-up and no system call.
// What a descriptor is does not change while it stays issued. False when `fd`
// is not issued with `kind` (errno EBADF).
using DescriptorProbe = bool (*)(std::int32_t fd);
bool descriptor_may_wait(std::int32_t fd, DescriptorKind kind, DescriptorProbe probe);

// Holds an issued descriptor for the length of one operation.
class DescriptorUse {
 public:
  DescriptorUse(std::int32_t fd, DescriptorKind kind);
  ~DescriptorUse();
  DescriptorUse(const DescriptorUse&) = delete;
  DescriptorUse& operator=(const DescriptorUse&) = delete;

  // False when `fd` was not issued with `kind` (errno is then EBADF).
  explicit operator bool() const { return entry_ != nullptr; }
  // True once the descriptor has been closed while this use holds it (the last
  // use closes it). The thread's errors are kept.
  bool closing() const;

 private:
  friend bool descriptor_may_wait(std::int32_t fd, DescriptorKind kind, DescriptorProbe probe);

  std::int32_t fd_;
  DescriptorKind kind_;
  void* entry_;  // the table's entry, which stays in place while it has users
};

}  // namespace platform

#endif
