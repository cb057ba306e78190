// Socket calls on issued sockets with Windows Sockets 2: creation, connection,
// data and options. Failures leave the socket layer's last error set.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "platform/common/socket_os.h"
#include "platform/common/socket_record.h"
#include "platform/common/socket_use.h"
#include "platform/key_table.h"
#include "platform/win32/socket_common.h"
#include "platform/win32/win32_common.h"

namespace platform {
namespace win32 {

// Ends both socket_open and socket_accept, and takes ownership of `socket`: it is either
// registered as a descriptor or closed here. INVALID_SOCKET passes through as -1 without touching
// the last error its creating call left.
std::int32_t issue_socket(SOCKET socket) {
  if (socket == INVALID_SOCKET) return -1;
  const auto fd = static_cast<std::int32_t>(socket);
  // SOCKET is as wide as a pointer, so the range test must come before descriptor_issue: in a
  // 64-bit process 0x100000010 would be cut to 0x10 and name another socket. Closing comes before
  // refuse, so closesocket cannot replace WSAEMFILE.
  if (socket > static_cast<SOCKET>(INT32_MAX) || !descriptor_issue(fd, DescriptorKind::socket)) {
    ::closesocket(socket);
    return refuse(WSAEMFILE);
  }
  return fd;
}

}  // namespace win32

namespace {

using win32::refuse;
using win32::socket_of;

// Winsock takes lengths as int, so larger ones are clamped instead of turning negative: 0x80000000
// becomes 0x7FFFFFFF. A clamped transfer simply moves less, and its returned count says how much.
int length_of(std::uint32_t length) {
  return length > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

// The calls whose length is in and out: `*length` becomes what the call says
// only when it succeeds.
template <class Call>
std::int32_t with_length_word(std::int32_t fd, std::uint32_t* length, Call call) {
  // The use lasts until return, covering the whole of `call`. It is checked first, so an unusable
  // descriptor is reported ahead of a null length.
  SocketUse use(fd);
  if (!use) return -1;
  if (length == nullptr) return refuse(WSAEFAULT);
  int room = length_of(*length);
  const int result = call(&room);
  if (result == 0) *length = static_cast<std::uint32_t>(room);
  return result;
}

using IoctlRow = KeyValue<std::uint32_t, long>;

// The host codes are Windows' own.
constexpr auto kIoctlCommands = sort_by_key(std::array{
    IoctlRow{host_ioctl::kFionbio, static_cast<long>(FIONBIO)},
    IoctlRow{host_ioctl::kFionread, static_cast<long>(FIONREAD)},
    IoctlRow{host_ioctl::kSiocatmark, static_cast<long>(SIOCATMARK)},
});
// Strict order also rejects two rows with the same command code at compile time.
static_assert(keys_strictly_ascending(kIoctlCommands));

// socket_connect and socket_recvfrom move addresses through the IPv4 field helpers, which depend
// on this layout.
static_assert(leads_with_ipv4_fields<sockaddr_in>());

}  // namespace

namespace socket_os {

void set_not_a_socket() { ::WSASetLastError(WSAENOTSOCK); }

// Shutting the socket down ends receives and sends, cancelling its I/O ends an
// accept.
void wake_blocked(std::int32_t fd) {
  // Shutdown fails on a listening socket and CancelIoEx fails when nothing is pending; saving the
  // error keeps such expected failures from the waking thread's caller.
  const int saved = ::WSAGetLastError();
  ::shutdown(socket_of(fd), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(socket_of(fd)), nullptr);
  ::WSASetLastError(saved);
}

}  // namespace socket_os

std::int32_t socket_open(std::int32_t family, std::int32_t type, std::int32_t protocol) {
  // Creation without inheritance leaves no moment in which a child process could receive the
  // handle. accept has no such flag, so socket_accept clears it afterwards.
  return win32::issue_socket(
      ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

std::int32_t socket_accept(std::int32_t fd, void* address, std::uint32_t* address_length) {
  SocketUse use(fd);
  if (!use) return -1;
  int length = address_length != nullptr ? length_of(*address_length) : 0;
  // Without an address buffer accept gets no length either, and the caller's length word stays as
  // it was.
  int* length_word = address != nullptr ? &length : nullptr;
  const SOCKET accepted = ::accept(socket_of(fd), static_cast<sockaddr*>(address), length_word);
  // Called for its effect on the last error, since `accepted` already shows the failure. It must
  // run before the save below, or the restored error would be the earlier one.
  if (accepted == INVALID_SOCKET) win32::interrupted_if_cancelled(-1);
  const int saved = ::WSAGetLastError();
  // Unlike with_length_word, this stores the length after a failed accept too.
  if (length_word != nullptr && address_length != nullptr) {
    *address_length = static_cast<std::uint32_t>(length);
  }
  if (accepted != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  }
  ::WSASetLastError(saved);
  // The error restored just above is what the caller sees when `accepted` is INVALID_SOCKET.
  return win32::issue_socket(accepted);
}

std::int32_t socket_bind(std::int32_t fd, const void* address, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::bind(socket_of(fd), static_cast<const sockaddr*>(address), length_of(length));
}

std::int32_t socket_connect(std::int32_t fd, const SocketAddress& address, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  // The zeroed storage lets a length beyond the IPv4 fields read zeros. It holds 128 bytes: a
  // length of 16 passes, while 129 is refused because connect would read past the end.
  sockaddr_storage room{};
  put_ipv4_fields(address, &room);
  if (length > sizeof(room)) return refuse(WSAEINVAL);
  return win32::interrupted_if_cancelled(
      ::connect(socket_of(fd), reinterpret_cast<const sockaddr*>(&room), length_of(length)));
}

std::int32_t socket_listen(std::int32_t fd, std::int32_t backlog) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::listen(socket_of(fd), backlog);
}

std::int32_t socket_recv(std::int32_t fd, void* buffer, std::uint32_t length, std::int32_t flags) {
  SocketUse use(fd);
  if (!use) return -1;
  // wake_blocked may cancel this call from another thread, hence the check on the result. A return
  // of 0 means the peer closed its sending side, or that `length` was 0.
  return win32::interrupted_if_cancelled(
      ::recv(socket_of(fd), static_cast<char*>(buffer), length_of(length), flags));
}

std::int32_t socket_send(std::int32_t fd, const void* buffer, std::uint32_t length,
                         std::int32_t flags) {
  SocketUse use(fd);
  if (!use) return -1;
  return win32::interrupted_if_cancelled(
      ::send(socket_of(fd), static_cast<const char*>(buffer), length_of(length), flags));
}

std::int32_t socket_recvfrom(std::int32_t fd, void* buffer, std::uint32_t length,
                             std::int32_t flags, SocketAddress* from, std::uint32_t* from_length) {
  SocketUse use(fd);
  if (!use) return -1;
  // Receiving into a local buffer lets `from` be null and keeps the caller's record untouched on
  // failure.
  std::array<unsigned char, kSocketAddressSize> sender{};
  int sender_length = kSocketAddressSize;
  // A smaller caller length narrows the room given to recvfrom; a larger or absent one leaves it
  // at the size of `sender`, so the call cannot write past the array.
  if (from_length != nullptr && *from_length < kSocketAddressSize) {
    sender_length = static_cast<int>(*from_length);
  }
  const int received = win32::interrupted_if_cancelled(
      ::recvfrom(socket_of(fd), static_cast<char*>(buffer), length_of(length), flags,
                 reinterpret_cast<sockaddr*>(sender.data()), &sender_length));
  // Zero counts as success, because an empty datagram still has a sender.
  if (received >= 0) {
    if (from != nullptr) *from = ipv4_fields(sender.data());
    if (from_length != nullptr) *from_length = static_cast<std::uint32_t>(sender_length);
  }
  return received;
}

std::int32_t socket_sendto(std::int32_t fd, const void* buffer, std::uint32_t length,
                           std::int32_t flags, const void* to, std::uint32_t to_length) {
  SocketUse use(fd);
  if (!use) return -1;
  return win32::interrupted_if_cancelled(
      ::sendto(socket_of(fd), static_cast<const char*>(buffer), length_of(length), flags,
               static_cast<const sockaddr*>(to), length_of(to_length)));
}

std::int32_t socket_getsockname(std::int32_t fd, void* address, std::uint32_t* length) {
  return with_length_word(fd, length, [&](int* room) {
    return ::getsockname(socket_of(fd), static_cast<sockaddr*>(address), room);
  });
}

std::int32_t socket_getsockopt(std::int32_t fd, std::int32_t level, std::int32_t name, void* value,
                               std::uint32_t* length) {
  return with_length_word(fd, length, [&](int* room) {
    return ::getsockopt(socket_of(fd), level, name, static_cast<char*>(value), room);
  });
}

std::int32_t socket_setsockopt(std::int32_t fd, std::int32_t level, std::int32_t name,
                               const void* value, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::setsockopt(socket_of(fd), level, name, static_cast<const char*>(value),
                      length_of(length));
}

std::int32_t socket_ioctl(std::int32_t fd, std::uint32_t command, std::uint32_t* argument) {
  SocketUse use(fd);
  if (!use) return -1;
  // The command is looked up before the argument is checked, so an unknown command with a null
  // argument reports WSAEINVAL, not WSAEFAULT.
  const long* request = find_value(kIoctlCommands, command);
  if (request == nullptr) return refuse(WSAEINVAL);
  if (argument == nullptr) return refuse(WSAEFAULT);
  // u_long has 32 bits on Windows, so nothing is lost either way. One word serves as input for
  // FIONBIO and output for FIONREAD, and is copied back whatever the result.
  u_long value = *argument;
  const int result = ::ioctlsocket(socket_of(fd), *request, &value);
  *argument = static_cast<std::uint32_t>(value);
  return result;
}

std::uint32_t socket_inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  return ::inet_addr(text);
}

std::int32_t socket_gethostname(char* buffer, std::uint32_t size) {
  if (buffer == nullptr) return refuse(WSAEFAULT);
  return ::gethostname(buffer, length_of(size));
}

}  // namespace platform
