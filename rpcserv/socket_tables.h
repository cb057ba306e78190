// The DSP's numbering of socket constants (the classic socket interface's) and
// its translation to the host's: one table per list, from DSP number to the
// constant's name, whose host value the platform gives. A number outside its
// table becomes -1, which the host call is given as it is, so that the call
// fails with the host's own error.
#ifndef RPCSERV_SOCKET_TABLES_H
#define RPCSERV_SOCKET_TABLES_H

#include <cstdint>

namespace rpcserv::sockets {

// Host values of DSP numbers (already in host byte order).
std::int32_t host_family(std::uint32_t dsp_family);
std::int32_t host_type(std::uint32_t dsp_type);
std::int32_t host_protocol(std::uint32_t dsp_protocol);

// An option level and name; the name's table is chosen by the level.
struct HostOption {
  std::int32_t level;
  std::int32_t name;
};
HostOption host_option(std::uint32_t dsp_level, std::uint32_t dsp_name);

// Message flags: MSG_OOB, MSG_PEEK and MSG_DONTROUTE pass, every other bit is
// dropped.
std::int32_t host_message_flags(std::uint32_t dsp_flags);

// The DSP number of a host family; the host value itself when no row has it.
std::uint32_t dsp_family(std::int32_t host_family);

}  // namespace rpcserv::sockets

#endif
