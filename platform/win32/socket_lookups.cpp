// Host and protocol look-ups. Windows Sockets keeps the entries these calls
// return per thread, so server threads looking names up at once do not share
// them; each entry is copied out before the thread's next look-up.
#include "platform/sockets.h"

#include <winsock2.h>

#include <cstring>

namespace platform {
namespace {

constexpr std::int32_t kHostNotFound = 11001;
constexpr std::int32_t kNoRecovery = 11003;
constexpr std::int32_t kNoData = 11004;

// Must run before another socket call can replace the last error. A recorded error of 0 would read
// as success to the caller, so it becomes kHostNotFound.
std::int32_t failure_code() {
  const int code = ::WSAGetLastError();
  return code != 0 ? code : kHostNotFound;
}

// Returns 0 or an error code. All checks come before the first copy, so a failure leaves the entry
// untouched. Of the host's addresses only the first is kept.
std::int32_t copy_host_entry(const hostent* found, HostEntry* entry) {
  if (found == nullptr) return failure_code();
  if (found->h_name == nullptr || found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr)
    return kNoData;
  const std::size_t name_length = std::strlen(found->h_name);
  // Equality is refused too, because the terminator needs a byte: a 256-character name would not
  // fit a 256-byte field.
  if (name_length >= sizeof(entry->name) || found->h_length < 0 ||
      static_cast<std::size_t>(found->h_length) > sizeof(entry->address))
    return kNoRecovery;
  std::memcpy(entry->name, found->h_name, name_length + 1);
  entry->address_type = found->h_addrtype;
  entry->address_length = found->h_length;
  std::memcpy(entry->address, found->h_addr_list[0], static_cast<std::size_t>(found->h_length));
  return 0;
}

}  // namespace

std::int32_t socket_host_by_name(const char* name, HostEntry* entry) {
  if (name == nullptr) return kHostNotFound;
  if (entry == nullptr) return kNoRecovery;
  return copy_host_entry(::gethostbyname(name), entry);
}

std::int32_t socket_host_by_address(const void* address, std::uint32_t length, std::int32_t type,
                                    HostEntry* entry) {
  if (address == nullptr) return kHostNotFound;
  if (entry == nullptr) return kNoRecovery;
  // Capped because the call takes a signed length: 0x80000000 would otherwise turn negative, and
  // is passed as 0x7fffffff instead.
  const int bounded = length > 0x7fffffffu ? 0x7fffffff : static_cast<int>(length);
  return copy_host_entry(::gethostbyaddr(static_cast<const char*>(address), bounded, type), entry);
}

// Unlike the host look-ups, a failed search gives kNoData whatever the last error says;
// kNoRecovery means the name was found but is too long for the entry.
std::int32_t socket_protocol_by_name(const char* name, ProtocolEntry* entry) {
  if (name == nullptr || entry == nullptr) return kNoData;
  const protoent* found = ::getprotobyname(name);
  if (found == nullptr || found->p_name == nullptr) return kNoData;
  const std::size_t name_length = std::strlen(found->p_name);
  if (name_length >= sizeof(entry->name)) return kNoRecovery;
  std::memcpy(entry->name, found->p_name, name_length + 1);
  entry->number = found->p_proto;
  return 0;
}

}  // namespace platform
