// What serving one block may change in its node's window, worked out from the
// block as it lay before the service: the block words the host writes, and the
// records and buffers that the opcode's arguments name. Anything else that
// changes is a service writing where the DSP program gave it no room.
#ifndef FUZZ_SERVE_WRITE_REGIONS_H
#define FUZZ_SERVE_WRITE_REGIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crt_fuzz::serve {

// The window's bytes (or a copy of them), read the way the DSP side lays them
// out.
class WindowView {
 public:
  WindowView(std::span<const std::uint8_t> bytes, std::uint32_t dsp_start, bool same_byte_order)
      : bytes_(bytes), dsp_start_(dsp_start), same_(same_byte_order) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint32_t dsp_start() const { return dsp_start_; }
  bool same_byte_order() const { return same_; }

  // The window offset of `length` bytes at DSP address `address`, if all of
  // them lie inside and the address is not 0.
  std::optional<std::size_t> offset(std::uint32_t address, std::uint64_t length) const;
  // A 32-bit number at `address`, converted to host order.
  std::optional<std::uint32_t> word(std::uint32_t address) const;
  // The same as it lies, in the host's order.
  std::optional<std::uint32_t> raw_word(std::uint32_t address) const;
  // The length of the zero-terminated string at `address`, without its zero.
  std::optional<std::size_t> string_length(std::uint32_t address) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint32_t dsp_start_;
  bool same_;
};

// How a block came out of RPCServ_serve.
enum class Outcome {
  untouched,   // not reachable, or its node not registered: nothing may change
  not_served,  // a reserved or unknown opcode: state, error and the opcode word
  served,
};

// A run of window offsets that may change.
struct Span {
  std::size_t begin;
  std::size_t end;  // exclusive
};

// The offsets that serving one block may change: its own words, and the
// records and buffers its arguments name.
struct WritableSpans {
  std::vector<Span> words;
  std::vector<Span> regions;

  bool contains(std::size_t offset) const;
  bool overlaps_regions(std::size_t begin, std::size_t end) const;
};

// The offsets that serving the block at `block_address` may change. `args_size`
// is what HC_ARGCOPY copies for the node.
WritableSpans writable_spans(const WindowView& before, std::uint32_t block_address, Outcome outcome,
                             std::uint32_t args_size);

// Whether serving `opcode` always writes the block's error word.
bool writes_error_word(std::uint32_t opcode);

// The first offset that changed outside `spans`, if any.
std::optional<std::size_t> stray_write(const WindowView& before,
                                       std::span<const std::uint8_t> after,
                                       const WritableSpans& spans);

}  // namespace crt_fuzz::serve

#endif
