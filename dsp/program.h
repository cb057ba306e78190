// The state of one running DSP program: its board port, board memory and its
// allocator, its descriptors and its pool of HostCall blocks. Several programs
// may run as threads of one process, so nothing of this is global; each thread
// knows its program through current_program().
#ifndef DSP_PROGRAM_H
#define DSP_PROGRAM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/board_allocator.h"
#include "dsp/qvdsp.h"
#include "sim/qvsim_port.h"

namespace qvdsp {

// Descriptor numbers of the program, each naming a host handle.
class DescriptorTable {
 public:
  // The lowest free number, held until fill or release; -1 when all are taken.
  int reserve();
  void fill(int fd, std::uint32_t handle);
  void release(int fd);
  bool handle_of(int fd, std::uint32_t* handle) const;

 private:
  enum class Slot : std::uint8_t { free, reserved, open };
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  Slot slots_[QV_OPEN_MAX] = {};
  std::uint32_t handles_[QV_OPEN_MAX] = {};
};

class Program {
 public:
  explicit Program(QvsimPort* port);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  QvsimPort* port() const { return port_; }
  bool big_endian() const { return big_endian_; }

  void* allocate(std::size_t size);
  // False for a pointer that qv_malloc did not hand out.
  bool release(void* pointer);
  bool contains(const void* pointer, std::size_t length) const;
  // 0 for a pointer outside board memory.
  std::uint32_t dsp_address_of(const void* pointer) const;
  void* pointer_at(std::uint32_t dsp_address, std::uint32_t length) const;

  // A HostCall block for one request; nullptr when board memory is full.
  void* take_block();
  void give_back_block(void* block);

  // A request went unanswered, so the host may still read or write its block
  // and buffers: from now on released memory is never handed out again.
  void keep_released_memory() { keep_released_memory_.store(true); }

  DescriptorTable& descriptors() { return descriptors_; }

 private:
  QvsimPort* const port_;
  std::uint8_t* const base_;
  const std::uint32_t dsp_base_;
  const std::uint32_t size_;
  const bool big_endian_;
  BoardAllocator allocator_;
  DescriptorTable descriptors_;
  std::mutex blocks_mutex_;
  std::vector<void*> free_blocks_;  // guarded by blocks_mutex_
  std::atomic<bool> keep_released_memory_{false};
};

Program* current_program();
void set_current_program(Program* program);

// Sets qv_errno and returns -1, the usual failure result.
int fail_with(int error);

// Calls the program's main function; a qv_exit on this thread ends it early
// with its code.
int run_main(QvdspMain main, int argc, char** argv);

// Opens `path` on the host as descriptor `fd`, which the caller has reserved;
// false (qv_errno set) when the host refuses.
bool open_into(Program& program, int fd, const char* path, int flags, int mode);

}  // namespace qvdsp

#endif
