// Scratch space in board memory for a hostcall whose data lies elsewhere (a
// program's stack, say): hostcall buffers must lie in board memory.
#ifndef DSP_BOARD_BUFFER_H
#define DSP_BOARD_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/program.h"
#include "dsp/qvdsp.h"

namespace qvdsp {

class BoardBuffer {
 public:
  BoardBuffer(Program& program, std::size_t size) : program_(program), data_(program.allocate(size)) {}
  ~BoardBuffer() {
    if (data_ != nullptr) program_.release(data_);
  }
  BoardBuffer(const BoardBuffer&) = delete;
  BoardBuffer& operator=(const BoardBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  void* data() const { return data_; }
  std::uint32_t dsp_address() const { return program_.dsp_address_of(data_); }

 private:
  Program& program_;
  void* data_;
};

// Longest path handed to the host, terminator included.
inline constexpr std::size_t kPathMax = 4096;

// A path copied into board memory; check error() before use.
class BoardPath {
 public:
  BoardPath(Program& program, const char* path)
      : length_(path == nullptr ? 0 : strnlen(path, kPathMax)), buffer_(program, length_ + 1) {
    if (path == nullptr) {
      error_ = QV_EFAULT;
    } else if (length_ == kPathMax) {
      error_ = QV_ENAMETOOLONG;
    } else if (!buffer_.ok()) {
      error_ = QV_ENOMEM;
    } else {
      std::memcpy(buffer_.data(), path, length_ + 1);
    }
  }
  int error() const { return error_; }
  std::uint32_t dsp_address() const { return buffer_.dsp_address(); }

 private:
  std::size_t length_;
  BoardBuffer buffer_;
  int error_ = 0;
};

}  // namespace qvdsp

#endif
