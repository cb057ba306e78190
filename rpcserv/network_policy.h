// The node's network mode as the socket services apply it. With network "none"
// no socket is made and no look-up answered; with "loopback" a socket may
// connect, bind and send only to 127.0.0.0/8; unix-domain sockets need network
// "all" and the policy's explicit leave. Look-ups still work under "loopback":
// they are the host resolver's queries, and what a program then connects to
// is checked. No policy: every service as before.
#ifndef RPCSERV_NETWORK_POLICY_H
#define RPCSERV_NETWORK_POLICY_H

#include <cstdint>
#include <optional>

#include "rpcserv/request.h"

namespace rpcserv {

// The DSP's address families.
inline constexpr std::uint32_t kDspAfUnix = 1;
inline constexpr std::uint32_t kDspAfInet = 2;

// Each returns false after finishing the request with `failure_result` and
// EACCES and reporting the refusal.
bool network_allows_socket(Request& request, std::uint32_t dsp_family);
// `family` and the four address bytes of the record the DSP named.
bool network_allows_address(Request& request, const char* service, std::uint32_t family,
                            const std::uint8_t* address);

// Whether a look-up may be made; a refusal is reported, the caller answers it.
bool network_allows_lookup(const Request& request, const char* service);

}  // namespace rpcserv

#endif
