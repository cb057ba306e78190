/*
 * Converts between host pointers, DSP addresses and allocator offsets, and hands out board memory,
 * descriptor numbers and request blocks. The qv_ functions find their Program through a
 * thread-local pointer, so a thread must be bound with set_current_program before it can allocate
 * or translate addresses; qv_thread_create binds new threads to the creator's program. The
 * descriptor table and the block pool each have their own mutex, while the program list has no
 * lock.
 */
#include "dsp/program.h"

#include <cstring>
#include <new>
#include <thread>

#include "dsp/hostcall_abi.h"

namespace qvdsp {
namespace {

thread_local Program* t_program = nullptr;
thread_local int t_errno = 0;

// Registered programs; written only by constructors, before main runs.
QvdspProgram* g_programs = nullptr;

}  // namespace

// Taking a number and marking it happen under one lock, so two threads opening files at once get
// different numbers. Until fill, handle_of refuses the reserved number.
int DescriptorTable::reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd = 0; fd < QV_OPEN_MAX; ++fd) {
    if (slots_[fd] == Slot::free) {
      slots_[fd] = Slot::reserved;
      return fd;
    }
  }
  return -1;
}

// Does not check fd, which must be a number that reserve returned; a -1 would write outside the
// arrays.
void DescriptorTable::fill(int fd, std::uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[fd] = Slot::open;
  handles_[fd] = handle;
}

void DescriptorTable::release(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd >= 0 && fd < QV_OPEN_MAX) slots_[fd] = Slot::free;
}

bool DescriptorTable::handle_of(int fd, std::uint32_t* handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd < 0 || fd >= QV_OPEN_MAX || slots_[fd] != Slot::open) return false;
  *handle = handles_[fd];
  return true;
}

Program::Program(QvsimPort* port)
    : port_(port),
      base_(static_cast<std::uint8_t*>(qvsim_port_memory(port))),
      dsp_base_(qvsim_port_dsp_address(port)),
      size_(qvsim_port_memory_size(port)),
      big_endian_(qvsim_port_byte_order(port) == QVSIM_BIG_ENDIAN),
      allocator_(size_) {}

void* Program::allocate(std::size_t size) {
  std::uint32_t offset = 0;
  if (!allocator_.allocate(size, &offset)) return nullptr;
  return base_ + offset;
}

// Once keep_released_memory is set, this reports success but leaves the allocation in place, so
// its offset cannot be reused.
bool Program::release(void* pointer) {
  if (!contains(pointer, 1)) return false;
  if (keep_released_memory_.load()) return true;
  return allocator_.release(static_cast<std::uint32_t>(static_cast<std::uint8_t*>(pointer) - base_));
}

// The length is compared with the room left after p, not added to p, so a huge length cannot wrap
// round. With size_ 100 and p at offset 96, length 4 passes and 5 fails. Length 0 passes even at
// the end, offset 100.
bool Program::contains(const void* pointer, std::size_t length) const {
  auto p = reinterpret_cast<std::uintptr_t>(pointer);
  auto b = reinterpret_cast<std::uintptr_t>(base_);
  return pointer != nullptr && p >= b && p - b <= size_ && length <= size_ - (p - b);
}

std::uint32_t Program::dsp_address_of(const void* pointer) const {
  if (!contains(pointer, 1)) return 0;
  return dsp_base_ + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(pointer) - base_);
}

void* Program::pointer_at(std::uint32_t dsp_address, std::uint32_t length) const {
  std::uint32_t offset = dsp_address - dsp_base_;  // wraps for addresses below the window
  if (dsp_address < dsp_base_ || offset > size_ || length > size_ - offset) return nullptr;
  return base_ + offset;
}

// The block given back last is reused first. Only a block new from the allocator is zeroed; a
// reused one still holds its previous request.
void* Program::take_block() {
  {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    if (!free_blocks_.empty()) {
      void* block = free_blocks_.back();
      free_blocks_.pop_back();
      return block;
    }
  }
  void* block = allocate(abi::kBlockSize);
  if (block != nullptr) std::memset(block, 0, abi::kBlockSize);
  return block;
}

// Blocks go back to the pool, not to the allocator, so the pool's share of board memory does not
// shrink.
void Program::give_back_block(void* block) {
  std::lock_guard<std::mutex> lock(blocks_mutex_);
  free_blocks_.push_back(block);
}

Program* current_program() { return t_program; }
void set_current_program(Program* program) { t_program = program; }

int fail_with(int error) {
  t_errno = error;
  return -1;
}

}  // namespace qvdsp

using qvdsp::current_program;
using qvdsp::Program;

// Shared by the new thread, which stores result, and the joiner, which reads it after join and
// then deletes the record.
struct QvThread {
  std::thread thread;
  void* result = nullptr;
};

extern "C" {

int* qv_errno_location(void) { return &qvdsp::t_errno; }

void* qv_malloc(size_t size) {
  Program* program = current_program();
  if (program == nullptr) {
    qvdsp::fail_with(QV_ENXIO);
    return nullptr;
  }
  void* pointer = program->allocate(size);
  if (pointer == nullptr) qvdsp::fail_with(QV_ENOMEM);
  return pointer;
}

void* qv_calloc(size_t count, size_t size) {
  // Without this check the product could wrap to a small size and the caller would get too little
  // memory. A size of 0 is tested first to avoid dividing by zero.
  if (size != 0 && count > SIZE_MAX / size) {
    qvdsp::fail_with(QV_ENOMEM);
    return nullptr;
  }
  void* pointer = qv_malloc(count * size);
  if (pointer != nullptr) std::memset(pointer, 0, count * size);
  return pointer;
}

void qv_free(void* pointer) {
  Program* program = current_program();
  if (pointer != nullptr && program != nullptr) program->release(pointer);
}

uint32_t qv_dsp_address(const void* pointer) {
  Program* program = current_program();
  return program == nullptr ? 0 : program->dsp_address_of(pointer);
}

void* qv_board_pointer(uint32_t dsp_address, uint32_t length) {
  Program* program = current_program();
  return program == nullptr ? nullptr : program->pointer_at(dsp_address, length);
}

int qv_in_board(const void* pointer, size_t length) {
  Program* program = current_program();
  return program != nullptr && program->contains(pointer, length) ? 1 : 0;
}

int qv_board_big_endian(void) {
  Program* program = current_program();
  return program != nullptr && program->big_endian() ? 1 : 0;
}

// Returns the error number itself and leaves qv_errno alone, unlike the calls that return -1.
int qv_thread_create(qv_thread_t* thread, void* (*start)(void*), void* argument) {
  Program* program = current_program();
  if (thread == nullptr || start == nullptr) return QV_EINVAL;
  if (program == nullptr) return QV_ENXIO;
  auto* record = new (std::nothrow) QvThread;
  if (record == nullptr) return QV_ENOMEM;
  try {
    record->thread = std::thread([record, program, start, argument] {
      qvdsp::set_current_program(program);
      record->result = start(argument);
      qvdsp::set_current_program(nullptr);
    });
  } catch (...) {
    // std::thread throws when it cannot start, so the record has no other user and can be deleted
    // here.
    delete record;
    return QV_EAGAIN;
  }
  *thread = record;
  return 0;
}

// Success frees the record, so a handle can be joined only once.
int qv_thread_join(qv_thread_t thread, void** result) {
  if (thread == nullptr || !thread->thread.joinable()) return QV_EINVAL;
  thread->thread.join();
  if (result != nullptr) *result = thread->result;
  delete thread;
  return 0;
}

// Entries are linked in place, not copied, so the caller's struct must outlive the list. Putting
// new ones in front means that of two programs with the same name, the later registration is
// found.
void qvdsp_register_program(QvdspProgram* program) {
  if (program == nullptr || program->name == nullptr || program->main == nullptr) return;
  program->next = qvdsp::g_programs;
  qvdsp::g_programs = program;
}

const QvdspProgram* qvdsp_find_program(const char* name) {
  if (name == nullptr) return nullptr;
  for (const QvdspProgram* p = qvdsp::g_programs; p != nullptr; p = p->next)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

const QvdspProgram* qvdsp_programs(void) { return qvdsp::g_programs; }

}  // extern "C"
