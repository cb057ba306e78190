// The byte-order rule: numbers pass between host and DSP memory unchanged when
// the DSPs use the host's order, byte-reversed otherwise. Strings and data
// buffers are never converted.
#ifndef RPCSERV_BYTE_ORDER_H
#define RPCSERV_BYTE_ORDER_H

#include <cstdint>

namespace rpcserv {

// The process-wide flag, set by RPCServ_set_same_byte_order before any server
// thread starts (atomic so that a late setting is still race-free).
bool same_byte_order();

constexpr std::uint32_t byte_swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr std::uint16_t byte_swap16(std::uint16_t v) {
  return static_cast<std::uint16_t>(((v & 0xFFu) << 8) | (v >> 8));
}

// One conversion serves both directions.
constexpr std::uint32_t convert32(std::uint32_t value, bool same) {
  return same ? value : byte_swap32(value);
}
// Only the low 16 bits take part; the upper 16 bits of the result are clear.
constexpr std::uint32_t convert16(std::uint32_t value, bool same) {
  const auto low = static_cast<std::uint16_t>(value);
  return same ? low : byte_swap16(low);
}

// The same with the process-wide flag.
std::uint32_t convert32(std::uint32_t value);
std::uint32_t convert16(std::uint32_t value);

}  // namespace rpcserv

#endif
