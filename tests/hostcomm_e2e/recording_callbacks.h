// Host I/O callbacks for the end-to-end tests: they record what the request
// service hands them and can hold a read until the test lets it go. The callback
// table takes plain functions, so the record is one per process.
#ifndef TESTS_HOSTCOMM_E2E_RECORDING_CALLBACKS_H
#define TESTS_HOSTCOMM_E2E_RECORDING_CALLBACKS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rpcserv/callbacks.h"

namespace hce2e {

// Every wait of the tests and of the callbacks ends by this bound, so that a
// fault fails a test instead of hanging it.
inline constexpr int kBoundMs = 10000;

// What every read returns once it is let go.
inline constexpr char kReadReply[] = "first";

struct WriteRecord {
  std::uint32_t handle;
  std::string text;
};

struct ExitRecord {
  std::int32_t node;
  std::int32_t code;
};

class Recorder {
 public:
  static Recorder& instance();

  // Forgets everything; reads are not held.
  void reset();
  // ReadFunc, WriteFunc and ExitCodeFunc; the others stay null (ENOSYS).
  CrtCallbacks callbacks() const;

  // From now on every read waits in ReadFunc until release_reads (at most
  // kBoundMs; a read that was not let go fails with EIO).
  void hold_reads();
  void release_reads();
  // A held read is also let go by the first write, and a write waits (bounded)
  // until a read has come in: served one after the other on one thread, both
  // would run into the bound.
  void pair_reads_with_writes();
  // Waits until `count` reads have come into ReadFunc.
  bool wait_reads_entered(int count);

  std::vector<WriteRecord> writes() const;
  std::vector<ExitRecord> exits() const;
  int reads_entered() const;
  // Reads that were let go with a write already recorded.
  int reads_released_by_write() const;

  // The callbacks' bodies.
  std::int32_t read(std::uint32_t handle, void* buffer, std::uint32_t count);
  std::int32_t write(std::uint32_t handle, const void* buffer, std::uint32_t count);
  std::int32_t exit_code(std::int32_t node, std::int32_t code);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  bool hold_reads_ = false;
  bool reads_released_ = false;
  bool paired_ = false;
  int reads_entered_ = 0;
  int reads_released_by_write_ = 0;
  std::vector<WriteRecord> writes_;
  std::vector<ExitRecord> exits_;
};

}  // namespace hce2e

#endif
