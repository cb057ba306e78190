// Test memory whose last readable byte is followed by an inaccessible page, on
// Linux and Windows alike: a read one byte past the end faults at once instead
// of reading a neighbour's memory unnoticed.
#ifndef TESTS_COMMON_GUARDED_PAGES_H
#define TESTS_COMMON_GUARDED_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testmem {

class GuardedPages {
 public:
  // `pages` readable and writable pages, zeroed, then one guard page.
  explicit GuardedPages(std::size_t pages) : size_(pages * page_size()) {
#if defined(_WIN32)
    void* mapping = ::VirtualAlloc(nullptr, size_ + page_size(), MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
    DWORD old = 0;
    if (mapping == nullptr ||
        !::VirtualProtect(static_cast<std::uint8_t*>(mapping) + size_, page_size(), PAGE_NOACCESS,
                          &old))
      std::abort();
#else
    void* mapping = ::mmap(nullptr, size_ + page_size(), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED ||
        ::mprotect(static_cast<std::uint8_t*>(mapping) + size_, page_size(), PROT_NONE) != 0)
      std::abort();
#endif
    data_ = static_cast<std::uint8_t*>(mapping);
  }
  ~GuardedPages() {
#if defined(_WIN32)
    ::VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, size_ + page_size());
#endif
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  static std::size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
  }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace testmem

#endif
