// What the socket services share: how they reach the memory a word names and
// how they answer a record address that cannot be reached.
#ifndef RPCSERV_SOCKET_SUPPORT_H
#define RPCSERV_SOCKET_SUPPORT_H

#include <cstdint>
#include <optional>

#include "platform/errors.h"
#include "rpcserv/request.h"

namespace rpcserv::sockets {

// The host call's data pointer for `length` bytes at the word's address. An
// address of 0 with nothing to move is the null pointer; nullopt when the bytes
// are not all inside the window.
inline std::optional<std::uint8_t*> data_area(const Request& request, BlockWord word,
                                              std::uint32_t length) {
  if (!request.has_address(word) && length == 0) return nullptr;
  std::uint8_t* area = request.buffer(word, length);
  if (area == nullptr) return std::nullopt;
  return area;
}

// The same for an address the host call takes as optional: 0 is the null
// pointer whatever the length.
inline std::optional<std::uint8_t*> optional_area(const Request& request, BlockWord word,
                                                  std::uint32_t length) {
  if (!request.has_address(word)) return nullptr;
  return data_area(request, word, length);
}

// The services that answer in a result record: when the record cannot be
// reached no call is made, nothing is written and `result` keeps its address;
// only the error word says so.
inline void fault_record(Request& request) { request.set_error(platform::host_errno::kEFAULT); }

}  // namespace rpcserv::sockets

#endif
