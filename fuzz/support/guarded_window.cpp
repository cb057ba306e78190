/*
 * Reserves one anonymous mapping with no access at all, then opens only its middle to reads and
 * writes, so that the first and last page stay closed as guards. The destructor unmaps the whole
 * range, guards included.
 */
#include "fuzz/support/guarded_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace crt_fuzz {

std::size_t GuardedWindow::page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

GuardedWindow::GuardedWindow(std::size_t size, std::span<const std::uint8_t> contents) {
  const std::size_t page = page_size();
  if (size > kMaxSize) {
    std::fprintf(stderr, "GuardedWindow: %zu bytes is more than a fuzz target should map\n", size);
    std::abort();
  }
  // Size 0 still gets one page; with 4096-byte pages, 10 gives 4096 and 4097 gives 8192.
  size_ = std::max<std::size_t>(1, (size + page - 1) / page) * page;
  mapping_size_ = size_ + 2 * page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::perror("GuardedWindow: mmap");
    std::abort();
  }
  mapping_ = static_cast<std::uint8_t*>(mapping);
  data_ = mapping_ + page;
  if (mprotect(data_, size_, PROT_READ | PROT_WRITE) != 0) {
    std::perror("GuardedWindow: mprotect");
    std::abort();
  }
  std::copy_n(contents.data(), std::min(contents.size(), size_), data_);
}

GuardedWindow::~GuardedWindow() { munmap(mapping_, mapping_size_); }

}  // namespace crt_fuzz
