// The input of the dispatcher's fuzz target: one node's window and the blocks
// to serve in it, in this layout (numbers of the header little-endian, the
// window's contents in the DSP's byte order, as a DSP program lays them):
//
//   0       flags: kOtherByteOrder, kNoArguments, kMarkInService, kTwoNodes, kUnderRoot
//   1       blocks to serve: 1 + (byte % kMaxBlocks)
//   2       node number: byte % 32
//   3       unused
//   4..7    DSP address where the window starts
//   8..39   kMaxBlocks block addresses, each relative to the window's start
//           (32-bit wrap-around, so large values lie outside the window)
//   40..47  kMaxBlocks links, one a block: what the DSP program passes on from
//           an earlier block's result (a handle) before it sends this block.
//           Low four bits: the earlier block's number plus 1 (0: no link);
//           high four bits: where the word goes (LinkTarget)
//   48..    the window's contents; the window is that many bytes rounded up to
//           whole pages, at most kMaxWindowSize, zeros after the contents
//
// A short input reads as if zeros followed it.
#ifndef FUZZ_SERVE_SERVE_INPUT_H
#define FUZZ_SERVE_SERVE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crt_fuzz::serve {

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kMaxBlocks = 8;
inline constexpr std::size_t kMaxWindowSize = 16384;

enum Flags : std::uint8_t {
  kOtherByteOrder = 1,  // the DSP's byte order is not the host's
  kNoArguments = 2,     // the node is registered with argc 0
  kMarkInService = 4,   // each block gets the server thread's in-service mark first
  // A second node (the next number) with a window of its own at the same DSP
  // addresses, holding the same contents: the odd-numbered blocks are its.
  kTwoNodes = 8,
  // The nodes are confined beneath the work directory (host_state.h): after
  // the input nothing in the scratch tree beside it has changed.
  kUnderRoot = 16,
};

// Where a link puts the earlier result word: into arg1 .. arg6 (0 .. 5), into
// `result` (6), or into the first socket word of the set at the address in
// arg2 (7, for HC_SELECT).
enum LinkTarget : std::uint8_t { kLinkArg1 = 0, kLinkResult = 6, kLinkReadSet = 7 };

struct Link {
  std::uint8_t source = 0;  // the earlier block's number plus 1; 0: none
  std::uint8_t target = 0;  // LinkTarget, or arg n as n - 1

  bool operator==(const Link&) const = default;
};

inline constexpr Link link_from(std::size_t block, std::uint8_t target = kLinkArg1) {
  return {static_cast<std::uint8_t>(block + 1), target};
}

struct ServeInput {
  std::uint8_t flags = 0;
  std::int32_t node_number = 0;
  std::uint32_t dsp_start = 0;
  std::vector<std::uint32_t> block_offsets;  // 1 to kMaxBlocks
  std::vector<Link> links;                   // one a block
  std::span<const std::uint8_t> contents;    // at most kMaxWindowSize bytes

  bool same_byte_order() const { return (flags & kOtherByteOrder) == 0; }
  // The DSP address of block i.
  std::uint32_t block_address(std::size_t i) const { return dsp_start + block_offsets[i]; }
};

ServeInput parse_serve_input(std::span<const std::uint8_t> bytes);

// The bytes that parse back into `input` (for the seed corpus).
std::vector<std::uint8_t> encode_serve_input(const ServeInput& input);

}  // namespace crt_fuzz::serve

#endif
