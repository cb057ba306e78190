/*
 * Decides whether a request's node may make a socket, use an address or do a look-up, going by the
 * network mode in its confinement. A node without a confinement passes each check. A refused
 * socket or address has its request finished here, so the caller must not answer it again; a
 * refused look-up is only reported.
 */
#include "rpcserv/network_policy.h"

#include "platform/errors.h"
#include "rpcserv/path_policy.h"

namespace rpcserv {
namespace {

constexpr std::uint8_t kLoopbackNet = 127;

bool refuse(Request& request, const Confinement& confinement, const char* service, const char* reason) {
  confinement.report_refusal(service, reason);
  request.finish(-1, platform::host_errno::kEACCES);
  return false;
}

}  // namespace

bool network_allows_socket(Request& request, std::uint32_t dsp_family) {
  const Confinement* confinement = node_confinement(request);
  if (confinement == nullptr) return true;
  if (confinement->policy().network == NetworkAccess::none) {
    return refuse(request, *confinement, "socket", "no network access");
  }
  // Also refuses under loopback, since unix_sockets_allowed needs network all. Internet sockets
  // pass here under loopback; network_allows_address judges their addresses.
  if (dsp_family == kDspAfUnix && !confinement->unix_sockets_allowed()) {
    return refuse(request, *confinement, "socket", "unix-domain sockets are not allowed");
  }
  return true;
}

bool network_allows_address(Request& request, const char* service, std::uint32_t family,
                            const std::uint8_t* address) {
  const Confinement* confinement = node_confinement(request);
  if (confinement == nullptr) return true;
  switch (confinement->policy().network) {
    case NetworkAccess::none:
      return refuse(request, *confinement, service, "no network access");
    case NetworkAccess::loopback:
      if (family == kDspAfInet && address != nullptr && address[0] == kLoopbackNet) return true;
      return refuse(request, *confinement, service, "only loopback addresses are allowed");
    case NetworkAccess::all:
      break;
  }
  if (family == kDspAfUnix && !confinement->unix_sockets_allowed()) {
    return refuse(request, *confinement, service, "unix-domain sockets are not allowed");
  }
  return true;
}

bool network_allows_lookup(const Request& request, const char* service) {
  const Confinement* confinement = node_confinement(request);
  if (confinement == nullptr || confinement->policy().network != NetworkAccess::none) return true;
  confinement->report_refusal(service, "no network access");
  return false;
}

}  // namespace rpcserv
