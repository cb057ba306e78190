/*
 * Maps DSP addresses to host memory and moves 16-bit and 32-bit words across, converting the byte
 * order where the two sides differ. A window checks an address against its bounds, and a record
 * taken from it is then checked against its own length only. Both hand the resulting pointer to
 * the same four helpers, where null means out of range: a read yields no value, and a write
 * returns false and stores nothing.
 */
#include "rpcserv/dsp_window.h"

#include <cstring>

#include "rpcserv/byte_order.h"
#include "rpcserv/word_access.h"

namespace rpcserv {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// Word access at a checked host pointer; null is a miss. `same` false converts.
std::optional<std::uint32_t> get32(const std::uint8_t* p, bool same) {
  if (p == nullptr) return std::nullopt;
  return convert32(word_access::load<std::uint32_t>(p), same);
}
bool put32(std::uint8_t* p, std::uint32_t value, bool same) {
  if (p == nullptr) return false;
  // Release order: a thread that sees this word through an acquire load also sees what was written
  // before it.
  word_access::store<std::uint32_t>(p, convert32(value, same), std::memory_order_release);
  return true;
}
std::optional<std::uint16_t> get16(const std::uint8_t* p, bool same) {
  if (p == nullptr) return std::nullopt;
  return static_cast<std::uint16_t>(convert16(word_access::load<std::uint16_t>(p), same));
}
bool put16(std::uint8_t* p, std::uint16_t value, bool same) {
  if (p == nullptr) return false;
  word_access::store<std::uint16_t>(p, static_cast<std::uint16_t>(convert16(value, same)), std::memory_order_release);
  return true;
}

}  // namespace

std::optional<DspWindow> DspWindow::from_bounds(void* base, std::uint32_t dsp_start,
                                                std::uint32_t dsp_end, bool same_byte_order) {
  // An end of 0 stands for the top of the address space, which 32 bits cannot hold: start
  // 0x80000000 with end 0 gives 0x80000000 bytes, and 0 with 0 gives all 4 GiB.
  const std::uint64_t end = dsp_end == 0 ? kAddressSpace : dsp_end;
  if (end < dsp_start) return std::nullopt;
  const std::uint64_t size = end - dsp_start;
  // Decided before the base is looked at, so an empty window may come with a null base.
  if (size == 0) return DspWindow(nullptr, dsp_start, 0, same_byte_order);
  if (base == nullptr) return std::nullopt;
  const auto first = reinterpret_cast<std::uintptr_t>(base);
  // Refuses a range that would wrap around the host's address space; size - 1 still admits one
  // that ends on its very last byte.
  if (first + (size - 1) < first) return std::nullopt;
  return DspWindow(static_cast<std::uint8_t*>(base), dsp_start, size, same_byte_order);
}

std::optional<DspSpan> DspWindow::record(std::uint32_t address, std::uint32_t length) const {
  std::uint8_t* host = span(address, length);
  if (host == nullptr) return std::nullopt;
  return DspSpan(*this, host, address, length);
}

std::optional<std::uint32_t> DspWindow::read32(std::uint32_t address) const {
  return get32(span(address, 4), same_byte_order_);
}
bool DspWindow::write32(std::uint32_t address, std::uint32_t value) const {
  return put32(span(address, 4), value, same_byte_order_);
}
std::optional<std::uint16_t> DspWindow::read16(std::uint32_t address) const {
  return get16(span(address, 2), same_byte_order_);
}
bool DspWindow::write16(std::uint32_t address, std::uint16_t value) const {
  return put16(span(address, 2), value, same_byte_order_);
}
std::optional<std::uint32_t> DspWindow::read_raw32(std::uint32_t address) const {
  // Passing true skips the conversion, so the word arrives exactly as it lies in memory.
  return get32(span(address, 4), true);
}
bool DspWindow::write_raw32(std::uint32_t address, std::uint32_t value) const {
  return put32(span(address, 4), value, true);
}

std::uint32_t DspWindow::from_host(const void* host) const {
  if (host == nullptr || base_ == nullptr) return 0;
  const auto p = reinterpret_cast<std::uintptr_t>(host);
  const auto first = reinterpret_cast<std::uintptr_t>(base_);
  // The first test keeps the unsigned difference from wrapping; an address just past the end is
  // already outside.
  if (p < first || p - first >= size_) return 0;
  // Fits in 32 bits, because a window never ends beyond the 4 GiB mark.
  return static_cast<std::uint32_t>(dsp_start_ + (p - first));
}

std::uint8_t* DspSpan::at(std::uint32_t offset, std::uint32_t length) const {
  // Subtracts instead of adding, since offset + length could wrap. In a 60-byte record offset 56
  // with length 4 passes, while 57 leaves 3 bytes and fails.
  if (offset > length_ || length > length_ - offset) return nullptr;
  return host_ + offset;
}

std::optional<std::uint32_t> DspSpan::read32(std::uint32_t offset) const {
  return get32(at(offset, 4), window_.same_byte_order());
}
bool DspSpan::write32(std::uint32_t offset, std::uint32_t value) const {
  return put32(at(offset, 4), value, window_.same_byte_order());
}
std::optional<std::uint16_t> DspSpan::read16(std::uint32_t offset) const {
  return get16(at(offset, 2), window_.same_byte_order());
}
bool DspSpan::write16(std::uint32_t offset, std::uint16_t value) const {
  return put16(at(offset, 2), value, window_.same_byte_order());
}
std::optional<std::uint32_t> DspSpan::read_raw32(std::uint32_t offset) const {
  return get32(at(offset, 4), true);
}
bool DspSpan::write_raw32(std::uint32_t offset, std::uint32_t value) const {
  return put32(at(offset, 4), value, true);
}

std::uint8_t* DspSpan::bytes(std::uint32_t offset, std::uint32_t length) const {
  return at(offset, length);
}

std::optional<DspSpan> DspSpan::sub(std::uint32_t offset, std::uint32_t length) const {
  std::uint8_t* p = at(offset, length);
  if (p == nullptr) return std::nullopt;
  // The part keeps its true DSP address and the window's byte order, but its offsets start again
  // at 0 and cannot reach the rest of the parent record.
  return DspSpan(window_, p, address_ + offset, length);
}

}  // namespace rpcserv
