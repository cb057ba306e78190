/*
 * Passes the service's plain-function callbacks on to one process-wide recorder. One mutex guards
 * all its state, and one condition variable carries every wake-up: a read announces itself and
 * then sleeps while reads are held, and a write or an explicit release wakes it. A test picks the
 * mode first, then starts the traffic, and afterwards looks at copies of the lists.
 */
#include "recording_callbacks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace hce2e {
namespace {

constexpr auto kBound = std::chrono::milliseconds(kBoundMs);

extern "C" std::int32_t read_func(std::uint32_t handle, void* buffer, std::uint32_t count) {
  return Recorder::instance().read(handle, buffer, count);
}

extern "C" std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  return Recorder::instance().write(handle, buffer, count);
}

extern "C" std::int32_t exit_code_func(std::int32_t node, std::int32_t code) {
  return Recorder::instance().exit_code(node, code);
}

}  // namespace

Recorder& Recorder::instance() {
  static Recorder recorder;
  return recorder;
}

void Recorder::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_reads_ = false;
  reads_released_ = false;
  paired_ = false;
  reads_entered_ = 0;
  reads_released_by_write_ = 0;
  writes_.clear();
  exits_.clear();
}

CrtCallbacks Recorder::callbacks() const {
  CrtCallbacks table;
  table.ReadFunc = read_func;
  table.WriteFunc = write_func;
  table.ExitCodeFunc = exit_code_func;
  return table;
}

void Recorder::hold_reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_reads_ = true;
  // Withdraws an earlier release, which would otherwise let the newly held reads straight through.
  reads_released_ = false;
}

void Recorder::release_reads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_released_ = true;
  }
  changed_.notify_all();
}

// Call it after reset: an earlier release stays in force here, and a write already recorded lets
// reads go at once.
void Recorder::pair_reads_with_writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_reads_ = true;
  paired_ = true;
}

bool Recorder::wait_reads_entered(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kBound, [&] { return reads_entered_ >= count; });
}

std::vector<WriteRecord> Recorder::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<ExitRecord> Recorder::exits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exits_;
}

int Recorder::reads_entered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_entered_;
}

int Recorder::reads_released_by_write() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_released_by_write_;
}

std::int32_t Recorder::read(std::uint32_t, void* buffer, std::uint32_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++reads_entered_;
  changed_.notify_all();
  // The wait gives up the mutex while it sleeps, which is what lets a write on another thread
  // record itself and end the hold.
  bool let_go = changed_.wait_for(lock, kBound, [&] {
    return !hold_reads_ || reads_released_ || (paired_ && !writes_.empty());
  });
  if (!let_go) {
    errno = EIO;
    return -1;
  }
  // Pairing also holds reads, so without an explicit release only a recorded write can have ended
  // this wait.
  if (!reads_released_ && paired_) ++reads_released_by_write_;
  // The terminating zero is left out: a count of 16 gives 5 bytes, a count of 3 gives "fir".
  const std::uint32_t length = std::min<std::uint32_t>(count, sizeof kReadReply - 1);
  std::memcpy(buffer, kReadReply, length);
  return static_cast<std::int32_t>(length);
}

std::int32_t Recorder::write(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (paired_ && !changed_.wait_for(lock, kBound, [&] { return reads_entered_ > 0; })) {
    errno = EIO;
    return -1;
  }
  // Copied by length, so zero bytes are kept and the caller may reuse its buffer.
  writes_.push_back({handle, std::string(static_cast<const char*>(buffer), count)});
  changed_.notify_all();
  return static_cast<std::int32_t>(count);
}

std::int32_t Recorder::exit_code(std::int32_t node, std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  exits_.push_back({node, code});
  return 1;
}

}  // namespace hce2e
