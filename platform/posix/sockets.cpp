// Socket calls on issued sockets: creation, connection, data and options.
#include "platform/sockets.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/socket_os.h"
#include "platform/common/socket_record.h"
#include "platform/common/socket_use.h"
#include "platform/errors.h"
#include "platform/key_table.h"
#include "platform/posix/io_common.h"
#include "platform/posix/socket_common.h"

namespace platform {
namespace posix {

std::int32_t issue_socket(int fd) {
  // A failed socket or accept4 result passes straight through with its errno intact, so callers
  // can hand over the raw result without testing it first.
  if (fd < 0) return -1;
  if (!descriptor_issue(fd, DescriptorKind::socket)) {
    ::close(fd);
    // Set after the close, because close may change errno itself and the caller has to see EMFILE.
    errno = EMFILE;
    return -1;
  }
  return fd;
}

}  // namespace posix

namespace {

// Calls that a signal can interrupt before anything happened are repeated: the
// socket layer being emulated has no such failure.
template <class Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto result = call();
    // errno is read only after a negative result, since a successful call may leave an old EINTR
    // behind. The deduced return type lets int and ssize_t calls share the loop without narrowing.
    if (result >= 0 || errno != EINTR) return result;
  }
}

// An interrupted blocking connect goes on in the kernel; wait for its outcome.
int finish_interrupted_connect(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  // POLLOUT is reported once the attempt has ended, whether it succeeded or failed, so poll alone
  // cannot tell the two apart; SO_ERROR below gives the outcome. The wait has no time limit of its
  // own.
  if (retry_interrupted([&] { return ::poll(&entry, 1, -1); }) < 0) return -1;
  int pending = 0;
  socklen_t length = sizeof(pending);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
  if (pending != 0) {
    // getsockopt hands the connect error over as a value, so it is moved into errno to make the
    // failure look like that of a plain connect.
    errno = pending;
    return -1;
  }
  return 0;
}

// The calls whose length is in and out: `*length` becomes what the call says
// only when it succeeds.
template <class Call>
std::int32_t with_length_word(std::int32_t fd, std::uint32_t* length, Call call) {
  SocketUse use(fd);
  if (!use) return -1;
  if (length == nullptr) {
    errno = EFAULT;
    return -1;
  }
  // The call works on a local copy, so a failure leaves the caller's word as it was.
  socklen_t room = *length;
  const int result = call(&room);
  if (result == 0) *length = room;
  return result;
}

using IoctlRow = KeyValue<std::uint32_t, unsigned long>;

// The original host's codes and Linux's own for the three commands whose
// argument is one 32-bit word.
constexpr auto kIoctlCommands = sort_by_key(std::array{
    IoctlRow{host_ioctl::kFionbio, FIONBIO},
    IoctlRow{host_ioctl::kFionread, FIONREAD},
    IoctlRow{host_ioctl::kSiocatmark, SIOCATMARK},
    IoctlRow{FIONBIO, FIONBIO},
    IoctlRow{FIONREAD, FIONREAD},
    IoctlRow{SIOCATMARK, SIOCATMARK},
});
// Strict order also rules out duplicates: should one of the host codes equal a Linux code, two
// rows would share a key and the build would stop here.
static_assert(keys_strictly_ascending(kIoctlCommands));

static_assert(leads_with_ipv4_fields<sockaddr_in>());

}  // namespace

namespace socket_os {

void set_not_a_socket() { errno = ENOTSOCK; }

// Receives return the end of the stream, an accept or select returns.
void wake_blocked(std::int32_t fd) {
  // shutdown fails with ENOTCONN on an unconnected socket; that must not replace the errno the
  // caller already has.
  const int saved = errno;
  ::shutdown(fd, SHUT_RDWR);
  errno = saved;
}

}  // namespace socket_os

std::int32_t socket_open(std::int32_t family, std::int32_t type, std::int32_t protocol) {
  // Close-on-exec is set in the same call that creates the socket, so no fork and exec on another
  // thread can inherit the descriptor in between.
  return posix::issue_socket(::socket(family, type | SOCK_CLOEXEC, protocol));
}

std::int32_t socket_accept(std::int32_t fd, void* address, std::uint32_t* address_length) {
  // The use lasts until the function returns, so the descriptor cannot be closed and its number
  // reused while accept4 blocks. The other calls here that take a descriptor hold one for the same
  // reason.
  SocketUse use(fd);
  if (!use) return -1;
  // An address without a length word counts as having no room, so the kernel stores none of the
  // peer's address. Without an address, accept4 gets a null length word and the caller's length
  // stays unchanged.
  socklen_t length = address_length != nullptr ? *address_length : 0;
  socklen_t* length_word = address != nullptr ? &length : nullptr;
  const int accepted = retry_interrupted(
      [&] { return ::accept4(fd, static_cast<sockaddr*>(address), length_word, SOCK_CLOEXEC); });
  const int saved = errno;
  if (length_word != nullptr && address_length != nullptr) *address_length = length;
  errno = saved;
  return posix::issue_socket(accepted);
}

std::int32_t socket_bind(std::int32_t fd, const void* address, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::bind(fd, static_cast<const sockaddr*>(address), length);
}

std::int32_t socket_connect(std::int32_t fd, const SocketAddress& address, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  // Room for any record the kernel may read for `length`, zero beyond the
  // IPv4 fields.
  sockaddr_storage room{};
  put_ipv4_fields(address, &room);
  // A length beyond the local record would describe bytes that are not there, so it fails before
  // connect is called.
  if (length > sizeof(room)) {
    errno = EINVAL;
    return -1;
  }
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&room), length);
  // Calling connect again would report EALREADY while the first attempt is still under way, so
  // this case waits for the outcome and does not go through retry_interrupted.
  if (result < 0 && errno == EINTR) result = finish_interrupted_connect(fd);
  return result;
}

std::int32_t socket_listen(std::int32_t fd, std::int32_t backlog) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::listen(fd, backlog);
}

std::int32_t socket_recv(std::int32_t fd, void* buffer, std::uint32_t length, std::int32_t flags) {
  SocketUse use(fd);
  if (!use) return -1;
  // The result is returned as a signed 32-bit value: a transfer of 3000000000 bytes would come out
  // as -1294967296 and read as a failure. The length therefore goes through bounded_count first,
  // and a caller must expect a count shorter than it asked for.
  const std::size_t count = posix::bounded_count(length);
  return static_cast<std::int32_t>(
      retry_interrupted([&] { return ::recv(fd, buffer, count, flags); }));
}

std::int32_t socket_send(std::int32_t fd, const void* buffer, std::uint32_t length,
                         std::int32_t flags) {
  SocketUse use(fd);
  if (!use) return -1;
  const std::size_t count = posix::bounded_count(length);
  // MSG_NOSIGNAL turns a write to a closed connection into a plain EPIPE failure; without it
  // SIGPIPE would by default end the process.
  return static_cast<std::int32_t>(
      retry_interrupted([&] { return ::send(fd, buffer, count, flags | MSG_NOSIGNAL); }));
}

std::int32_t socket_recvfrom(std::int32_t fd, void* buffer, std::uint32_t length,
                             std::int32_t flags, SocketAddress* from, std::uint32_t* from_length) {
  SocketUse use(fd);
  if (!use) return -1;
  // Zeroed so that fields the kernel does not fill read as zero. With *from_length 4, only the
  // family and port arrive and the IPv4 address reads 0.0.0.0.
  std::array<unsigned char, kSocketAddressSize> sender{};
  socklen_t sender_length = kSocketAddressSize;
  if (from_length != nullptr && *from_length < sender_length) sender_length = *from_length;
  const std::size_t count = posix::bounded_count(length);
  const auto received = static_cast<std::int32_t>(retry_interrupted([&] {
    return ::recvfrom(fd, buffer, count, flags, reinterpret_cast<sockaddr*>(sender.data()),
                      &sender_length);
  }));
  // Both outputs change only on success. They are independent: the length is reported even when
  // `from` is null.
  if (received >= 0) {
    if (from != nullptr) *from = ipv4_fields(sender.data());
    if (from_length != nullptr) *from_length = sender_length;
  }
  return received;
}

std::int32_t socket_sendto(std::int32_t fd, const void* buffer, std::uint32_t length,
                           std::int32_t flags, const void* to, std::uint32_t to_length) {
  SocketUse use(fd);
  if (!use) return -1;
  const std::size_t count = posix::bounded_count(length);
  return static_cast<std::int32_t>(retry_interrupted([&] {
    return ::sendto(fd, buffer, count, flags | MSG_NOSIGNAL, static_cast<const sockaddr*>(to),
                    to_length);
  }));
}

std::int32_t socket_getsockname(std::int32_t fd, void* address, std::uint32_t* length) {
  return with_length_word(fd, length, [&](socklen_t* room) {
    return ::getsockname(fd, static_cast<sockaddr*>(address), room);
  });
}

std::int32_t socket_getsockopt(std::int32_t fd, std::int32_t level, std::int32_t name, void* value,
                               std::uint32_t* length) {
  const std::int32_t result = with_length_word(
      fd, length, [&](socklen_t* room) { return ::getsockopt(fd, level, name, value, room); });
  // A pending error is an errno here and a socket error code on the Windows
  // host; every other value passes as the host gives it.
  if (result == 0 && level == SOL_SOCKET && name == SO_ERROR && *length >= sizeof(int)) {
    int pending = 0;
    // Copied bytewise because `value` is an untyped pointer that need not be aligned for an int.
    std::memcpy(&pending, value, sizeof pending);
    pending = socket_error_code(pending);
    std::memcpy(value, &pending, sizeof pending);
  }
  return result;
}

std::int32_t socket_setsockopt(std::int32_t fd, std::int32_t level, std::int32_t name,
                               const void* value, std::uint32_t length) {
  SocketUse use(fd);
  if (!use) return -1;
  return ::setsockopt(fd, level, name, value, length);
}

std::int32_t socket_ioctl(std::int32_t fd, std::uint32_t command, std::uint32_t* argument) {
  SocketUse use(fd);
  if (!use) return -1;
  const unsigned long* request = find_value(kIoctlCommands, command);
  if (request == nullptr || argument == nullptr) {
    // An unknown command takes precedence: with a null argument as well, the error is EINVAL and
    // not EFAULT.
    errno = request == nullptr ? EINVAL : EFAULT;
    return -1;
  }
  // The ioctl reads and writes an int, so the word goes through a local one. It is copied back
  // whatever the result, which carries out the answers of FIONREAD and SIOCATMARK.
  int value = static_cast<int>(*argument);
  const int result = ::ioctl(fd, *request, &value);
  *argument = static_cast<std::uint32_t>(value);
  return result;
}

std::uint32_t socket_inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  return ::inet_addr(text);
}

std::int32_t socket_gethostname(char* buffer, std::uint32_t size) {
  if (buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  // Too small a buffer is a bad address to the Windows host's socket layer.
  if (::gethostname(buffer, size) == 0) return 0;
  // Other errors keep their errno.
  if (errno == ENAMETOOLONG) errno = EFAULT;
  return -1;
}

}  // namespace platform
