/*
 * Converts socket records between DSP memory and the host structures that connect, recvfrom and
 * select use. Numbers go through the span's converting accessors, while address bytes are copied
 * as they are. No failure is reported from here: an unreadable field takes a default, so callers
 * first obtain a span of the full record size.
 */
#include "rpcserv/socket_records.h"

#include <algorithm>
#include <cstring>

namespace rpcserv::sockets {

platform::SocketAddress read_dsp_sockaddr(const DspSpan& record) {
  platform::SocketAddress address{};
  address.family = record.read16(sockaddr_at::family).value_or(0);
  address.port = record.read16(sockaddr_at::port).value_or(0);
  if (const std::uint8_t* bytes = record.bytes(sockaddr_at::address, sizeof(address.address)))
    std::memcpy(address.address, bytes, sizeof(address.address));
  return address;
}

void write_dsp_sockaddr(const DspSpan& record, const platform::SocketAddress& address) {
  record.write16(sockaddr_at::family, address.family);
  record.write16(sockaddr_at::port, address.port);
  if (std::uint8_t* bytes = record.bytes(sockaddr_at::address, sizeof(address.address)))
    std::memcpy(bytes, address.address, sizeof(address.address));
}

void read_dsp_fd_set(const DspSpan& record, platform::SocketSet* set) {
  set->count = record.read32(0).value_or(0);
  // Bounds the loop by the array: a count of 200 reads 64 words, yet `set->count` stays 200.
  const std::uint32_t words = std::min(set->count, platform::kSocketSetCapacity);
  for (std::uint32_t i = 0; i < words; ++i) {
    // An unreadable word becomes -1, not 0.
    set->sockets[i] = static_cast<std::int32_t>(record.read32(4 + 4 * i).value_or(~0u));
  }
}

void write_dsp_fd_set(const DspSpan& image, const platform::SocketSet& set) {
  const std::uint32_t words = std::min(set.count, platform::kSocketSetCapacity);
  // Writes the clamped number, so the count word never exceeds the socket words that follow.
  image.write32(0, words);
  for (std::uint32_t i = 0; i < words; ++i) {
    image.write32(4 + 4 * i, static_cast<std::uint32_t>(set.sockets[i]));
  }
}

platform::SocketTimeout read_dsp_timeval(const DspSpan& record) {
  return platform::SocketTimeout{static_cast<std::int32_t>(record.read32(0).value_or(0)),
                                 static_cast<std::int32_t>(record.read32(4).value_or(0))};
}

}  // namespace rpcserv::sockets
