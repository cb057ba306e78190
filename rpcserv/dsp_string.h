// A zero-terminated string from DSP memory, copied into host memory once. The
// DSP side may change its string while the host serves it (a second thread
// moving the terminator), so the services never hand DSP memory to a host call
// that looks for a terminator: they use the copy, whose length is fixed by the
// one pass that made it.
#ifndef RPCSERV_DSP_STRING_H
#define RPCSERV_DSP_STRING_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rpcserv/dsp_window.h"

namespace rpcserv {

// The longest strings a service takes, terminator included. A longer string is
// refused before any host call.
inline constexpr std::size_t kPathLimit = 4096;  // paths, templates, library names
inline constexpr std::size_t kNameLimit = 1024;  // variable, host and protocol names, addresses
inline constexpr std::size_t kEnvironmentEntryLimit = 32768;  // "NAME=value" of HC_PUTENV

class DspString {
 public:
  enum class Status {
    copied,
    bad_address,  // 0, outside the window, or no terminator before the window ends
    too_long,     // no terminator within the limit
    no_memory,    // the host copy could not be allocated
  };

  // One pass over the bytes at `address`: each is read once, up to the first
  // zero, the window's end or `limit` bytes, whichever comes first.
  static DspString copy(const DspWindow& window, std::uint32_t address, std::size_t limit);

  explicit operator bool() const { return status_ == Status::copied; }
  Status status() const { return status_; }
  // The copy; valid only when copied.
  const char* c_str() const { return heap_ ? heap_.get() : inline_; }
  // The same, for host calls that change the copy in place (its length stays).
  char* data() { return heap_ ? heap_.get() : inline_; }
  // Characters before the terminator.
  std::size_t length() const { return length_; }
  std::uint32_t dsp_address() const { return address_; }

  // Writes the copy with its terminator back where it was read from, through
  // the window's check; false when that memory is no longer all inside.
  bool store(const DspWindow& window) const;

 private:
  explicit DspString(Status status) : status_(status) {}

  Status status_;
  // Strings up to kPathLimit are copied here and cost no allocation; a longer
  // limit (the environment's) takes host memory, which may fail.
  char inline_[kPathLimit] = {};
  std::unique_ptr<char[]> heap_;
  std::size_t length_ = 0;
  std::uint32_t address_ = 0;
};

}  // namespace rpcserv

#endif
