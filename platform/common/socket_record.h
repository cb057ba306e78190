// The IPv4 fields of an address record by their place in it: family, port and
// address lead the record in the same order and sizes on both hosts (each host
// checks its own record against SocketAddress).
#ifndef PLATFORM_COMMON_SOCKET_RECORD_H
#define PLATFORM_COMMON_SOCKET_RECORD_H

#include <cstddef>
#include <cstring>

#include "platform/sockets.h"

namespace platform {

// True when the host's IPv4 record type leads with SocketAddress's fields, in
// their order and sizes, and is as long as kSocketAddressSize says.
template <class Record>
constexpr bool leads_with_ipv4_fields() {
  return sizeof(Record) == kSocketAddressSize &&
         offsetof(Record, sin_family) == offsetof(SocketAddress, family) &&
         offsetof(Record, sin_port) == offsetof(SocketAddress, port) &&
         offsetof(Record, sin_addr) == offsetof(SocketAddress, address) &&
         sizeof(Record::sin_family) == sizeof(SocketAddress::family) &&
         sizeof(Record::sin_port) == sizeof(SocketAddress::port) &&
         sizeof(Record::sin_addr) == sizeof(SocketAddress::address);
}

// Writes the fields into the front of `record`, leaving the rest as it is.
inline void put_ipv4_fields(const SocketAddress& fields, void* record) {
  std::memcpy(record, &fields, sizeof(fields));
}

// The fields at the front of `record`, whatever its family.
inline SocketAddress ipv4_fields(const void* record) {
  SocketAddress fields{};
  std::memcpy(&fields, record, sizeof(fields));
  return fields;
}

}  // namespace platform

#endif
