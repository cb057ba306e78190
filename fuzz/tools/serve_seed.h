// The seed corpus of the dispatcher's fuzz target, built block by block: a
// window with up to eight HostCall blocks at fixed places and the data they
// name after them, in the DSP's byte order, encoded as the target's input.
#ifndef FUZZ_TOOLS_SERVE_SEED_H
#define FUZZ_TOOLS_SERVE_SEED_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/serve_input.h"

namespace crt_fuzz::serve::seeds {

constexpr std::uint32_t kFirstBlock = 16;
constexpr std::uint32_t kBlockStride = 88;  // 84 bytes and a gap
constexpr std::uint32_t kDataArea = kFirstBlock + kBlockStride * kMaxBlocks;
// Words of the block that belong to the DSP side, and the words the host
// writes, before the request: any host write shows.
constexpr std::uint32_t kDspOwnWord = 0xD5D5D5D5;
constexpr std::uint32_t kPending = 0xFFFFFFFF;
constexpr std::uint32_t kUnsetError = 0x11111111;

struct Block {
  std::uint32_t opcode = 0;
  std::uint32_t result = 0;
  std::uint32_t args[6] = {};
};

// One input under construction: blocks at fixed places, data after them.
class Seed {
 public:
  Seed(bool same_byte_order, std::uint32_t dsp_start, std::int32_t node)
      : same_(same_byte_order), dsp_start_(dsp_start), node_(node), bytes_(kDataArea, 0) {}

  std::int32_t node() const { return node_; }
  std::uint32_t dsp_start() const { return dsp_start_; }
  std::uint32_t console(std::uint32_t kind) const {
    return static_cast<std::uint32_t>(node_) * (1u << 27) + (kind << 24) + 0x5A5A5A;
  }

  // A new block; arguments are host-order numbers, converted when laid out.
  Block& block(std::uint32_t opcode) {
    blocks_.push_back({});
    links_.push_back({});
    blocks_.back().opcode = opcode;
    return blocks_.back();
  }
  // The block just added takes the result of block `from` into `target`.
  void link(std::size_t from, std::uint8_t target = kLinkArg1) {
    links_.back() = link_from(from, target);
  }
  std::size_t blocks() const { return blocks_.size(); }

  // DSP addresses of data in the window.
  std::uint32_t string(const std::string& text) {
    const std::uint32_t at = area(static_cast<std::uint32_t>(text.size() + 1));
    std::memcpy(bytes_.data() + (at - dsp_start_), text.c_str(), text.size() + 1);
    return at;
  }
  std::uint32_t area(std::uint32_t size, std::uint8_t fill = 0) {
    const std::uint32_t at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + ((size + 3) & ~3u), fill);
    return dsp_start_ + at;
  }
  // Numbers in the DSP's byte order, as its records hold them.
  std::uint32_t words(const std::vector<std::uint32_t>& values) {
    const std::uint32_t at = area(static_cast<std::uint32_t>(4 * values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) put32(at - dsp_start_ + 4 * i, values[i]);
    return at;
  }
  void put16(std::uint32_t address, std::uint16_t value) {
    const std::uint16_t laid = same_ ? value : static_cast<std::uint16_t>(value << 8 | value >> 8);
    std::memcpy(bytes_.data() + (address - dsp_start_), &laid, 2);
  }
  void put_raw(std::uint32_t address, const void* data, std::size_t size) {
    std::memcpy(bytes_.data() + (address - dsp_start_), data, size);
  }

  ServeInput input(std::uint8_t extra_flags) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) lay_out(i);
    ServeInput in;
    in.flags = static_cast<std::uint8_t>((same_ ? 0 : kOtherByteOrder) | extra_flags);
    in.node_number = node_;
    in.dsp_start = dsp_start_;
    for (std::size_t i = 0; i < blocks_.size(); ++i) in.block_offsets.push_back(block_offset(i));
    in.links = links_;
    in.contents = bytes_;
    return in;
  }

  // Moves block i elsewhere (relative to the window's start), for the blocks
  // the dispatcher must not reach.
  void place(std::size_t i, std::uint32_t offset) {
    if (placed_.size() <= i) placed_.resize(i + 1);
    placed_[i] = offset;
  }

 private:
  std::uint32_t block_offset(std::size_t i) const {
    if (i < placed_.size() && placed_[i]) return *placed_[i];
    return kFirstBlock + kBlockStride * static_cast<std::uint32_t>(i);
  }

  void put32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes_.size()) return;
    const std::uint32_t laid = same_ ? value : __builtin_bswap32(value);
    std::memcpy(bytes_.data() + offset, &laid, 4);
  }

  void lay_out(std::size_t i) {
    const Block& b = blocks_[i];
    const std::size_t at = block_offset(i);
    if (at + 84 > bytes_.size()) return;  // a block out of reach keeps no words
    put32(at + 0, kDspOwnWord);
    put32(at + 4, kDspOwnWord);
    put32(at + 8, kPending);
    put32(at + 12, b.opcode);
    put32(at + 16, kUnsetError);
    for (std::size_t w = 20; w <= 52; w += 4) put32(at + w, kDspOwnWord);
    put32(at + 56, b.result);
    for (std::size_t a = 0; a < 6; ++a) put32(at + 60 + 4 * a, b.args[a]);
  }

  bool same_;
  std::uint32_t dsp_start_;
  std::int32_t node_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Block> blocks_;
  std::vector<Link> links_;
  std::vector<std::optional<std::uint32_t>> placed_;
};

// One seed: its name without the byte order's suffix, and how it is built.
struct SeedRecipe {
  const char* name;
  std::function<void(Seed&)> build;
  std::uint8_t flags = 0;
  std::optional<std::uint32_t> dsp_start = std::nullopt;  // else the byte order's
};

// By family.
std::vector<SeedRecipe> file_seeds();
std::vector<SeedRecipe> socket_seeds();

// Blocks of the file family that other seeds use too.
constexpr std::uint32_t kReadOnly = 0;
constexpr std::uint32_t kBinary = 0x10000;
std::size_t open_file(Seed& s, const char* path, std::uint32_t flags = kReadOnly | kBinary);
void close_file(Seed& s, std::size_t opened);
void path_call(Seed& s, std::uint32_t opcode, const char* path, std::uint32_t arg2 = 0);

}  // namespace crt_fuzz::serve::seeds

#endif
