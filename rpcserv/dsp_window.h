// A node's window onto its DSP's memory, and the one way the request service
// touches that memory. DSP address a lies at host address base + (a - start) for
// start <= a < start + size; 0 is never an address. Every accessor checks the
// whole extent it touches and reports a miss as a value (null, nullopt, false),
// so that no DSP-supplied number can reach host memory outside the window.
#ifndef RPCSERV_DSP_WINDOW_H
#define RPCSERV_DSP_WINDOW_H

#include <cstdint>
#include <optional>

#include "rpcserv/byte_order.h"

namespace rpcserv {

class DspSpan;

class DspWindow {
 public:
  // The empty window: every access misses.
  DspWindow() = default;

  // The window from `base` (host address of DSP address `dsp_start`) up to DSP
  // address `dsp_end`, exclusive; a window that ends at 2^32 has `dsp_end` 0.
  // Nullopt when no such window can exist: an end below the start, a null base
  // for a non-empty window, or host addresses that would wrap.
  static std::optional<DspWindow> from_bounds(void* base, std::uint32_t dsp_start,
                                              std::uint32_t dsp_end, bool same_byte_order);

  std::uint32_t dsp_start() const { return dsp_start_; }
  std::uint64_t size() const { return size_; }
  bool same_byte_order() const { return same_byte_order_; }
  // The same bounds with the byte order given.
  DspWindow with_byte_order(bool same) const { return DspWindow(base_, dsp_start_, size_, same); }

  std::uint32_t convert32(std::uint32_t value) const { return rpcserv::convert32(value, same_byte_order_); }
  std::uint32_t convert16(std::uint32_t value) const { return rpcserv::convert16(value, same_byte_order_); }

  // Host pointer of `length` bytes at DSP address `address`, or null when the
  // address is 0 or any of the bytes lies outside the window.
  // Inline: every request checks a few.
  std::uint8_t* span(std::uint32_t address, std::uint64_t length) const {
    if (address == 0 || base_ == nullptr || address < dsp_start_) return nullptr;
    const std::uint64_t offset = address - dsp_start_;
    if (offset >= size_ || length > size_ - offset) return nullptr;
    return base_ + offset;
  }
  // The same as a record view whose own accessors stay inside it.
  std::optional<DspSpan> record(std::uint32_t address, std::uint32_t length) const;
  // Strings are not handed out as pointers: see DspString, which copies them.

  // Numbers in DSP byte order, converted to and from host order.
  std::optional<std::uint32_t> read32(std::uint32_t address) const;
  bool write32(std::uint32_t address, std::uint32_t value) const;
  std::optional<std::uint16_t> read16(std::uint32_t address) const;
  bool write16(std::uint32_t address, std::uint16_t value) const;
  // Words exactly as they lie, without conversion.
  std::optional<std::uint32_t> read_raw32(std::uint32_t address) const;
  bool write_raw32(std::uint32_t address, std::uint32_t value) const;

  // The DSP address of a host pointer into the window; 0 for null or for a
  // pointer outside the window.
  std::uint32_t from_host(const void* host) const;

 private:
  DspWindow(std::uint8_t* base, std::uint32_t dsp_start, std::uint64_t size, bool same)
      : base_(base), dsp_start_(dsp_start), size_(size), same_byte_order_(same) {}

  std::uint8_t* base_ = nullptr;
  std::uint32_t dsp_start_ = 0;
  std::uint64_t size_ = 0;  // up to 2^32
  bool same_byte_order_ = true;
};

// A checked run of DSP memory: a record, a buffer or a block. Offsets are
// relative to its start; an access that would leave the run misses.
class DspSpan {
 public:
  std::uint32_t dsp_address() const { return address_; }
  std::uint32_t size() const { return length_; }
  std::uint8_t* data() const { return host_; }
  const DspWindow& window() const { return window_; }

  std::optional<std::uint32_t> read32(std::uint32_t offset) const;
  bool write32(std::uint32_t offset, std::uint32_t value) const;
  std::optional<std::uint16_t> read16(std::uint32_t offset) const;
  bool write16(std::uint32_t offset, std::uint16_t value) const;
  std::optional<std::uint32_t> read_raw32(std::uint32_t offset) const;
  bool write_raw32(std::uint32_t offset, std::uint32_t value) const;
  // Host pointer of `length` bytes at `offset`, or null when they leave the run.
  std::uint8_t* bytes(std::uint32_t offset, std::uint32_t length) const;
  std::optional<DspSpan> sub(std::uint32_t offset, std::uint32_t length) const;

 private:
  friend class DspWindow;
  DspSpan(const DspWindow& window, std::uint8_t* host, std::uint32_t address, std::uint32_t length)
      : window_(window), host_(host), address_(address), length_(length) {}
  std::uint8_t* at(std::uint32_t offset, std::uint32_t length) const;

  DspWindow window_;
  std::uint8_t* host_;
  std::uint32_t address_;
  std::uint32_t length_;
};

}  // namespace rpcserv

#endif
