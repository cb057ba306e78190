// The hostcall opcodes: one row per opcode 0..58, read by the dispatcher, the
// diagnostics and the tests alike. A row with no service is answered as not
// served: the six reserved numbers for good, a family whose services are not
// built yet until its file fills the rows in.
#ifndef RPCSERV_OPCODE_TABLE_H
#define RPCSERV_OPCODE_TABLE_H

#include <array>
#include <cstdint>

namespace rpcserv {

class Request;
using Service = void (*)(Request& request);

enum class Family : std::uint8_t {
  reserved,     // never served
  descriptor,   // descriptor_services.cpp
  file_system,  // file-system, environment and process services: fs_services.cpp
  directory,    // directory listing: dir_services.cpp
  socket,       // socket_services.cpp
};

// Where a service's error word comes from.
enum class ErrorSource : std::uint8_t {
  system,           // the system error code (platform::last_system_error)
  errno_value,      // errno (platform::last_errno)
  socket,           // the socket error (platform::last_socket_error)
  zero,             // 0, stored as it is
  none,             // the error word is not written
  not_implemented,  // reserved opcodes: ENOSYS
};

struct OpcodeRow {
  std::uint32_t number;
  const char* name;
  Family family;
  ErrorSource error_source;
  Service service;  // null: answered as not served
};

inline constexpr std::uint32_t kOpcodeCount = 59;

extern const std::array<OpcodeRow, kOpcodeCount> gOpcodeTable;

// The row of `opcode`, or null for a value above 58.
const OpcodeRow* find_opcode(std::uint32_t opcode);

}  // namespace rpcserv

#endif
