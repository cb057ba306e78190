/*
 * Turns raw fuzz bytes into a ServeInput and back. Parsing accepts bytes of any length: it copies
 * what there is into a zeroed header, then folds the count and node number into range by remainder
 * instead of rejecting them. Encoding writes the same offsets, so an input within the limits
 * survives the round trip.
 */
#include "fuzz/serve/serve_input.h"

#include <algorithm>
#include <array>

namespace crt_fuzz::serve {
namespace {

constexpr std::size_t kFlags = 0;
constexpr std::size_t kBlockCount = 1;
constexpr std::size_t kNodeNumber = 2;
constexpr std::size_t kDspStart = 4;
constexpr std::size_t kBlockOffsets = 8;
constexpr std::size_t kLinks = 40;
constexpr std::uint32_t kNodeSlots = 32;

// Built by shifts, so the result doesn't depend on the host's byte order.
std::uint32_t get32(const std::array<std::uint8_t, kHeaderSize>& header, std::size_t at) {
  return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
         std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24;
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Ties the offsets to the limits: 8 + 4 * 8 = 40 and 40 + 8 = 48. Raising kMaxBlocks alone stops
// the build.
static_assert(kBlockOffsets + 4 * kMaxBlocks == kLinks);
static_assert(kLinks + kMaxBlocks == kHeaderSize);

}  // namespace

ServeInput parse_serve_input(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kHeaderSize> header{};
  const std::size_t header_bytes = std::min(bytes.size(), kHeaderSize);
  std::copy_n(bytes.begin(), header_bytes, header.begin());

  ServeInput input;
  input.flags = header[kFlags];
  input.node_number = static_cast<std::int32_t>(header[kNodeNumber] % kNodeSlots);
  input.dsp_start = get32(header, kDspStart);
  const std::size_t blocks = 1 + header[kBlockCount] % kMaxBlocks;
  for (std::size_t i = 0; i < blocks; ++i) {
    input.block_offsets.push_back(get32(header, kBlockOffsets + 4 * i));
    const std::uint8_t link = header[kLinks + i];
    input.links.push_back(
        {static_cast<std::uint8_t>(link & 0xF), static_cast<std::uint8_t>(link >> 4)});
  }
  // A view into the caller's bytes, valid only as long as they are; what exceeds kMaxWindowSize is
  // dropped.
  const auto contents = bytes.subspan(header_bytes);
  input.contents = contents.first(std::min(contents.size(), kMaxWindowSize));
  return input;
}

std::vector<std::uint8_t> encode_serve_input(const ServeInput& input) {
  std::vector<std::uint8_t> bytes(kHeaderSize, 0);
  bytes[kFlags] = input.flags;
  // The layout can't express zero blocks, so an input without offsets encodes as one block at
  // offset 0.
  const std::size_t blocks = std::clamp<std::size_t>(input.block_offsets.size(), 1, kMaxBlocks);
  bytes[kBlockCount] = static_cast<std::uint8_t>(blocks - 1);
  bytes[kNodeNumber] = static_cast<std::uint8_t>(input.node_number);
  put32(bytes, kDspStart, input.dsp_start);
  for (std::size_t i = 0; i < blocks && i < input.block_offsets.size(); ++i)
    put32(bytes, kBlockOffsets + 4 * i, input.block_offsets[i]);
  for (std::size_t i = 0; i < blocks && i < input.links.size(); ++i) {
    const Link& link = input.links[i];
    // Source 2 with target 6 packs to 0x62. Blocks without a link entry keep the zero byte, which
    // means no link.
    bytes[kLinks + i] = static_cast<std::uint8_t>((link.source & 0xF) | (link.target & 0xF) << 4);
  }
  bytes.insert(bytes.end(), input.contents.begin(), input.contents.end());
  return bytes;
}

}  // namespace crt_fuzz::serve
