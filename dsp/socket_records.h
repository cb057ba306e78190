// The socket records as the DSP side lays them out in board memory, defined
// here apart from the host's definitions. Numbers are words (or half-words) in
// the board's byte order; IPv4 addresses are bytes in network order.
#ifndef DSP_SOCKET_RECORDS_H
#define DSP_SOCKET_RECORDS_H

#include <cstdint>
#include <cstring>

#include "dsp/hostcall_abi.h"

namespace qvdsp::sockets {

// DspSockAddr: family and port half-words, 4 address bytes, 8 bytes padding.
inline constexpr std::uint32_t kSockAddrSize = 16;
inline constexpr std::uint32_t kSockAddrFamily = 0, kSockAddrPort = 2, kSockAddrAddress = 4;

// DspFdSet: a count word, then 64 socket words.
inline constexpr std::uint32_t kSetWords = 64;
inline constexpr std::uint32_t kFdSetSize = 4 + 4 * kSetWords;

// DspTimeval: seconds, microseconds.
inline constexpr std::uint32_t kTimevalSize = 8;

// HostEntResult: header words, then a data area of the size passed in the block.
// The name, alias and address-list words hold offsets into the data area.
inline constexpr std::uint32_t kHostEntEntry = 0, kHostEntName = 4, kHostEntAliases = 8,
                               kHostEntType = 12, kHostEntLength = 14, kHostEntAddresses = 16,
                               kHostEntError = 20, kHostEntData = 24;

// ProtoEntResult: the number, then the name; the host writes at most 32 name bytes.
inline constexpr std::uint32_t kProtoEntNumber = 0, kProtoEntName = 4, kProtoNameRoom = 32;
inline constexpr std::uint32_t kProtoEntSize = kProtoEntName + kProtoNameRoom;

// RecvFromResult: count, sender length, sender DspSockAddr, then the data.
inline constexpr std::uint32_t kRecvFromCount = 0, kRecvFromLength = 4, kRecvFromAddress = 8,
                               kRecvFromData = 24;

// SelectResult: the result word and an image of each set.
inline constexpr std::uint32_t kSelectCount = 0, kSelectRead = 4, kSelectWrite = 4 + kFdSetSize,
                               kSelectExcept = 4 + 2 * kFdSetSize;
inline constexpr std::uint32_t kSelectSize = 4 + 3 * kFdSetSize;

// Half-words in the board's order.
inline std::uint16_t load_half(const std::uint8_t* at, bool big) {
  return big ? static_cast<std::uint16_t>(at[0] << 8 | at[1])
             : static_cast<std::uint16_t>(at[1] << 8 | at[0]);
}
inline void store_half(std::uint8_t* at, std::uint16_t value, bool big) {
  at[big ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
  at[big ? 1 : 0] = static_cast<std::uint8_t>(value);
}

// Words at any offset of a record in board memory.
inline std::uint32_t load(const std::uint8_t* record, std::uint32_t offset, bool big) {
  return abi::load_word(record + offset, big);
}
inline void store(std::uint8_t* record, std::uint32_t offset, std::uint32_t value, bool big) {
  abi::store_word(record + offset, value, big);
}

}  // namespace qvdsp::sockets

#endif
