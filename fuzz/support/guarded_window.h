// A node's memory window for fuzz targets: whole pages between two inaccessible
// guard pages, so that any access past either end faults at once instead of
// reading a neighbour's memory unnoticed.
#ifndef FUZZ_SUPPORT_GUARDED_WINDOW_H
#define FUZZ_SUPPORT_GUARDED_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace crt_fuzz {

class GuardedWindow {
 public:
  // A window of `size` bytes rounded up to whole pages (at least one), holding
  // `contents` at its start and zeros after them; contents beyond the window are
  // dropped. Aborts above kMaxSize or when the pages cannot be mapped: a fuzz
  // run cannot go on then.
  GuardedWindow(std::size_t size, std::span<const std::uint8_t> contents = {});
  ~GuardedWindow();
  GuardedWindow(const GuardedWindow&) = delete;
  GuardedWindow& operator=(const GuardedWindow&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  static std::size_t page_size();
  static constexpr std::size_t kMaxSize = std::size_t{1} << 30;

 private:
  std::uint8_t* mapping_ = nullptr;  // the lower guard page
  std::size_t mapping_size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace crt_fuzz

#endif
