// The socket records in DSP memory: their sizes, field offsets and conversion.
// Numbers are converted between DSP and host byte order; IPv4 addresses are
// bytes in network order and pass raw.
#ifndef RPCSERV_SOCKET_RECORDS_H
#define RPCSERV_SOCKET_RECORDS_H

#include <cstdint>

#include "platform/sockets.h"
#include "rpcserv/dsp_window.h"

namespace rpcserv::sockets {

// DspSockAddr: family and port 16-bit numbers, the address raw, 8 bytes padding.
inline constexpr std::uint32_t kDspSockAddrSize = 16;
namespace sockaddr_at {
inline constexpr std::uint32_t family = 0, port = 2, address = 4;
}

// DspFdSet: a count word and 64 socket words.
inline constexpr std::uint32_t kDspFdSetSize = 4 + 4 * platform::kSocketSetCapacity;

// DspTimeval: seconds and microseconds.
inline constexpr std::uint32_t kDspTimevalSize = 8;

// HostEntResult: a 24-byte header, then the data area whose size the DSP
// program gives. The header's name, alias and address-list words and the
// address-list entries are offsets into the data area.
namespace host_ent_at {
inline constexpr std::uint32_t entry = 0, name = 4, aliases = 8, address_type = 12,
                               address_length = 14, address_list = 16, error = 20, data = 24;
}

// ProtoEntResult: the protocol number and the official name. The DSP program
// gives no size: the name has a room of its own, 32 bytes with its NUL.
namespace proto_ent_at {
inline constexpr std::uint32_t number = 0, name = 4;
}
inline constexpr std::uint32_t kProtoNameRoom = 32;

// RecvFromResult: count, sender address length, sender address, then the data.
namespace recv_from_at {
inline constexpr std::uint32_t count = 0, address_length = 4, address = 8, data = 24;
}

// SelectResult: the select result and an image of each set after the call.
namespace select_at {
inline constexpr std::uint32_t count = 0, read = 4, write = 4 + kDspFdSetSize,
                               except = 4 + 2 * kDspFdSetSize;
}
inline constexpr std::uint32_t kSelectResultSize = 4 + 3 * kDspFdSetSize;
static_assert(kSelectResultSize == 784);

// A DspSockAddr of at least 16 bytes, field by field. The padding is neither
// read nor written.
platform::SocketAddress read_dsp_sockaddr(const DspSpan& record);
void write_dsp_sockaddr(const DspSpan& record, const platform::SocketAddress& address);

// A DspFdSet of 260 bytes into a host set: the count as it stands (a count above
// 64 is for the host call to refuse) and at most 64 socket words.
void read_dsp_fd_set(const DspSpan& record, platform::SocketSet* set);
// A set image: the count word and that many socket words, nothing beyond.
void write_dsp_fd_set(const DspSpan& image, const platform::SocketSet& set);

// A DspTimeval of 8 bytes; both words signed.
platform::SocketTimeout read_dsp_timeval(const DspSpan& record);

}  // namespace rpcserv::sockets

#endif
