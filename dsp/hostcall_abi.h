// The hostcall protocol as the DSP side lays it out: the HostCall block, its
// state values and how a word sits in board memory. Defined here on its own,
// apart from the host's definitions, so that a mistake on either side shows.
#ifndef DSP_HOSTCALL_ABI_H
#define DSP_HOSTCALL_ABI_H

#include <bit>
#include <cstdint>

namespace qvdsp::abi {

// Byte offsets in a HostCall block. The host touches state, opcode, error,
// result and arg1..arg6; the other words are ours.
inline constexpr std::uint32_t kTagOffset = 0;       // ours: kBlockTag
inline constexpr std::uint32_t kSequenceOffset = 4;  // ours: request number, for diagnostics
inline constexpr std::uint32_t kStateOffset = 8;
inline constexpr std::uint32_t kOpcodeOffset = 12;
inline constexpr std::uint32_t kErrorOffset = 16;
inline constexpr std::uint32_t kResultOffset = 56;
inline constexpr std::uint32_t kArgOffset = 60;  // arg1; arg n at 60 + 4 (n - 1)
inline constexpr int kArgCount = 6;
inline constexpr std::uint32_t kMinBlockSize = 84;
inline constexpr std::uint32_t kBlockSize = 96;  // 84 rounded up to the allocator's grain
static_assert(kArgOffset + 4 * kArgCount == kMinBlockSize);

inline constexpr std::uint32_t kBlockTag = 0x51564843;  // "QVHC"

// Final states, in board byte order like every other word.
inline constexpr std::uint32_t kStateNotServed = 0;
inline constexpr std::uint32_t kStateDone = 1;
// The host's in-service mark is the plain value 2 in the host's own byte order,
// not converted; on a big-endian board it reads 0x02000000.
inline constexpr std::uint32_t kInServiceMarkHostValue = 2;
// What we leave in `state` until the host writes it: the same in both orders.
inline constexpr std::uint32_t kStatePending = 0xFFFFFFFF;

// DspStat: fifteen words; the host leaves the words at 36, 44 and 52 alone.
inline constexpr std::uint32_t kDspStatWords = 15;
enum DspStatWord : std::uint32_t {
  kStatDev = 0, kStatIno = 1, kStatMode = 2, kStatNlink = 3, kStatUid = 4, kStatGid = 5, kStatRdev = 6,
  kStatSize = 7, kStatAtime = 8, kStatMtime = 10, kStatCtime = 12, kStatBlksize = 14,
};

// DspDirent: the host leaves the word at 0 alone, then writes the entry number,
// the size of the name with its zero, and the name.
inline constexpr std::uint32_t kDirentNumberOffset = 4;
inline constexpr std::uint32_t kDirentNameSizeOffset = 8;
inline constexpr std::uint32_t kDirentNameOffset = 12;
inline constexpr std::uint32_t kDirentNameMax = 4096;  // with the zero
inline constexpr std::uint32_t kDirentSize = kDirentNameOffset + kDirentNameMax;

// The channel on which hostcalls travel.
inline constexpr const char* kChannel = "CRunTime";

inline std::uint32_t byte_swap(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// A value as it is stored for a board of the given order, and back (the same
// operation both ways).
inline std::uint32_t board_order(std::uint32_t value, bool big_endian_board) {
  const bool native_big = std::endian::native == std::endian::big;
  return big_endian_board == native_big ? value : byte_swap(value);
}

// Words of board memory are shared with the host: read and written whole, and
// never cached by the compiler.
inline std::uint32_t load_raw(const void* at) {
  return __atomic_load_n(static_cast<const std::uint32_t*>(at), __ATOMIC_ACQUIRE);
}
inline void store_raw(void* at, std::uint32_t raw) {
  __atomic_store_n(static_cast<std::uint32_t*>(at), raw, __ATOMIC_RELEASE);
}
inline std::uint32_t load_word(const void* at, bool big) { return board_order(load_raw(at), big); }
inline void store_word(void* at, std::uint32_t value, bool big) { store_raw(at, board_order(value, big)); }

}  // namespace qvdsp::abi

#endif
