// Board memory on Linux: a memfd object, mapped shared.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sim/os/os.h"

namespace qvsim::os {

// Negative handles are skipped, so child_start can pass every descriptor here even when a dup or
// the pipe failed and left -1.
void handle_close(Handle handle) {
  if (handle >= 0) ::close(handle);
}

namespace {

// On success `out` takes over fd; on failure `out` is untouched and the caller still has to close
// fd.
bool map_shared(int fd, std::uint32_t size, Memory* out) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;
  *out = Memory{fd, view, size};
  return true;
}

}  // namespace

bool memory_create(const char* name, std::uint32_t size, Memory* out) {
  *out = Memory{};
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return false;
  // A new memfd is empty, so it gets its length, which reads as zeros, before it is mapped.
  if (::ftruncate(fd, size) != 0 || !map_shared(fd, size, out)) {
    ::close(fd);
    return false;
  }
  return true;
}

bool memory_map(Handle object, std::uint32_t size, Memory* out) {
  *out = Memory{};
  struct stat st{};
  // mmap would accept a size beyond the object's end, but touching pages there raises SIGBUS.
  if (::fstat(object, &st) != 0 || st.st_size < static_cast<off_t>(size)) return false;
  // The Memory owns a duplicate, so memory_release leaves the caller's `object` open.
  int fd = ::fcntl(object, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  if (!map_shared(fd, size, out)) {
    ::close(fd);
    return false;
  }
  return true;
}

// The offset must be a multiple of the page size, or mmap fails and the result is null. Offset
// 4096 with size 8192 needs an object of at least 12288 bytes.
void* memory_map_part(Handle object, std::uint64_t offset, std::uint32_t size) {
  struct stat st{};
  if (::fstat(object, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + size) return nullptr;
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object, static_cast<off_t>(offset));
  return view == MAP_FAILED ? nullptr : view;
}

void memory_unmap_part(void* view, std::uint32_t size) {
  if (view != nullptr) ::munmap(view, size);
}

void memory_zero(Memory& memory) {
  // Punching the whole file out zeroes it for every mapping at once.
  if (::fallocate(memory.handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, memory.size) != 0) {
    std::memset(memory.view, 0, memory.size);
  }
}

// Closing the descriptor does not unmap the view, so each is released separately.
void memory_release(Memory& memory) {
  if (memory.view != nullptr) ::munmap(memory.view, memory.size);
  handle_close(memory.handle);
  memory = Memory{};
}

}  // namespace qvsim::os
