// Host and protocol look-ups through the reentrant resolver calls: four server
// threads may look names up at once, so nothing static is shared.
#include "platform/sockets.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <netdb.h>

#include "platform/errors.h"

namespace platform {
namespace {

// The socket layer's codes for a look-up that found nothing usable.
constexpr std::int32_t kNoRecovery = 11003;
constexpr std::int32_t kNoData = 11004;
constexpr std::int32_t kHostNotFound = 11001;

// Room for the entry's strings and lists: first on the stack, then on the heap,
// doubled while the resolver asks for more, up to a bound.
class LookupRoom {
 public:
  char* data() { return heap_ ? heap_.get() : stack_; }
  std::size_t size() const { return size_; }
  bool grow() {
    if (size_ >= kLargest) return false;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[size_ * 2]);
    if (!larger) return false;
    heap_ = std::move(larger);
    size_ *= 2;
    return true;
  }

 private:
  static constexpr std::size_t kFirst = 4096;
  static constexpr std::size_t kLargest = 1 << 20;
  char stack_[kFirst];
  std::unique_ptr<char[]> heap_;
  std::size_t size_ = kFirst;
};

// The socket code for a failed host look-up: the resolver's own error, or the
// system's when the resolver reports an internal failure.
std::int32_t host_lookup_error(int status, int resolver_error) {
  if (resolver_error == NETDB_INTERNAL) {
    if (status != 0) errno = status;
    return last_socket_error();
  }
  if (resolver_error == 0) return kHostNotFound;
  return resolver_error_to_socket_code(resolver_error);
}

std::int32_t copy_host_entry(const hostent& found, HostEntry* entry) {
  if (found.h_name == nullptr || found.h_addr_list == nullptr || found.h_addr_list[0] == nullptr)
    return kNoData;
  const std::size_t name_length = std::strlen(found.h_name);
  if (name_length >= sizeof(entry->name) || found.h_length < 0 ||
      static_cast<std::size_t>(found.h_length) > sizeof(entry->address))
    return kNoRecovery;
  std::memcpy(entry->name, found.h_name, name_length + 1);
  entry->address_type = found.h_addrtype;
  entry->address_length = found.h_length;
  std::memcpy(entry->address, found.h_addr_list[0], static_cast<std::size_t>(found.h_length));
  return 0;
}

// Runs `lookup(room, size, result, resolver_error)` until the room suffices.
template <class Lookup>
std::int32_t look_up_host(Lookup lookup, HostEntry* entry) {
  if (entry == nullptr) return kNoRecovery;
  LookupRoom room;
  for (;;) {
    hostent found{};
    hostent* result = nullptr;
    int resolver_error = 0;
    const int status = lookup(&found, room.data(), room.size(), &result, &resolver_error);
    if (status == ERANGE && room.grow()) continue;
    if (result == nullptr) return host_lookup_error(status, resolver_error);
    return copy_host_entry(found, entry);
  }
}

}  // namespace

std::int32_t socket_host_by_name(const char* name, HostEntry* entry) {
  if (name == nullptr) return kHostNotFound;
  return look_up_host(
      [name](hostent* found, char* room, std::size_t size, hostent** result, int* error) {
        return ::gethostbyname_r(name, found, room, size, result, error);
      },
      entry);
}

std::int32_t socket_host_by_address(const void* address, std::uint32_t length, std::int32_t type,
                                    HostEntry* entry) {
  if (address == nullptr) return kHostNotFound;
  return look_up_host(
      [=](hostent* found, char* room, std::size_t size, hostent** result, int* error) {
        return ::gethostbyaddr_r(address, length, type, found, room, size, result, error);
      },
      entry);
}

std::int32_t socket_protocol_by_name(const char* name, ProtocolEntry* entry) {
  if (name == nullptr || entry == nullptr) return kNoData;
  LookupRoom room;
  for (;;) {
    protoent found{};
    protoent* result = nullptr;
    const int status = ::getprotobyname_r(name, &found, room.data(), room.size(), &result);
    if (status == ERANGE && room.grow()) continue;
    if (result == nullptr || found.p_name == nullptr) return kNoData;
    const std::size_t name_length = std::strlen(found.p_name);
    if (name_length >= sizeof(entry->name)) return kNoRecovery;
    std::memcpy(entry->name, found.p_name, name_length + 1);
    entry->number = found.p_proto;
    return 0;
  }
}

}  // namespace platform
