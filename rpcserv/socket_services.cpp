// The socket services that answer in `result`: creation, connection, data,
// names, options and control. Each makes exactly one socket call; data buffers
// go to it as checked pointers into the window, never copied. An address word
// whose memory leaves the window makes no call and reports the bad-address error.
// `error` is the socket error of the call, read right after it.
#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/sockets.h"
#include "rpcserv/network_policy.h"
#include "rpcserv/node_descriptors.h"
#include "rpcserv/path_policy.h"
#include "rpcserv/request.h"
#include "rpcserv/services.h"
#include "rpcserv/socket_records.h"
#include "rpcserv/socket_support.h"
#include "rpcserv/socket_tables.h"

namespace rpcserv {
namespace {

// The largest address record a host takes (a sockaddr_storage).
constexpr std::uint32_t kBindRecordRoom = 128;

using sockets::data_area;
using sockets::optional_area;

std::int32_t socket_arg(const Request& request) { return request.signed_arg(1); }

// The socket layer's "too many open sockets": the node holds its quota.
constexpr std::int32_t kSocketEMFILE = 10024;

// getsockname and getsockopt: a buffer whose length is a word in DSP memory,
// raw, that the call reads and then sets to the length it wrote.
template <class Call>
void with_length_word(Request& request, BlockWord buffer_word, BlockWord length_word, Call call) {
  auto length_record = request.record(length_word, 4);
  if (!length_record) return request.fault();
  std::uint32_t length = length_record->read_raw32(0).value_or(0);
  std::uint8_t* buffer = request.buffer(buffer_word, length);
  if (buffer == nullptr) return request.fault();
  const std::int32_t result = call(buffer, &length);
  const std::int32_t error = request.source_error();
  if (result == 0) length_record->write_raw32(0, length);
  request.finish(result, error);
}

// recv and send: a buffer of `arg3` bytes at `arg2`, flags in `arg4`.
// The family of a raw address record as the host reads it (the DSP's bytes in
// the host's order).
std::uint16_t record_family(const std::uint8_t* record, std::uint32_t length) {
  std::uint16_t family = 0;
  if (length >= sizeof family) std::memcpy(&family, record, sizeof family);
  return family;
}

template <class Call>
void transfer(Request& request, Call call) {
  const std::uint32_t length = request.arg(3);
  auto buffer = data_area(request, BlockWord::arg2, length);
  if (!buffer) return request.fault();
  request.finish(
      call(socket_arg(request), *buffer, length, sockets::host_message_flags(request.arg(4))));
}

}  // namespace

void serve_socket(Request& request) {
  if (!network_allows_socket(request, request.arg(1))) return;
  if (!descriptor_room(request)) return request.finish(-1, kSocketEMFILE);
  const std::int32_t socket = platform::socket_open(
      sockets::host_family(request.arg(1)), sockets::host_type(request.arg(2)), sockets::host_protocol(request.arg(3)));
  const std::int32_t error = request.source_error();
  if (!claim_descriptor(request, socket, platform::DescriptorKind::socket))
    return request.finish(-1, kSocketEMFILE);
  request.finish(socket, error);
}

void serve_accept(Request& request) {
  std::uint32_t length = request.arg(3);
  auto address = optional_area(request, BlockWord::arg2, length);
  if (!address) return request.fault();
  // Over the quota the connection stays queued for a later accept.
  if (!descriptor_room(request)) return request.finish(-1, kSocketEMFILE);
  const std::int32_t accepted = platform::socket_accept(socket_arg(request), *address, &length);
  const std::int32_t error = request.source_error();
  if (!claim_descriptor(request, accepted, platform::DescriptorKind::socket))
    return request.finish(-1, kSocketEMFILE);
  request.set_word(BlockWord::arg3, length);
  request.finish(accepted, error);
}

void serve_bind(Request& request) {
  const std::uint32_t length = request.arg(3);
  const std::uint8_t* address = request.buffer(BlockWord::arg2, length);
  if (address == nullptr) return request.fault();
  if (node_confinement(request) != nullptr) {
    // The record passes to the host as it is; under a policy it is judged and
    // passed as one copy, so that what was judged is what binds.
    std::uint8_t copy[kBindRecordRoom] = {};
    if (length > sizeof copy) return request.finish(-1, platform::host_errno::kEINVAL);
    std::memcpy(copy, address, length);
    if (!network_allows_address(request, "bind", record_family(copy, length), length >= 8 ? copy + 4 : nullptr)) {
      return;
    }
    return request.finish(platform::socket_bind(socket_arg(request), copy, length));
  }
  request.finish(platform::socket_bind(socket_arg(request), address, length));
}

void serve_closesocket(Request& request) {
  request.finish(platform::socket_close(socket_arg(request)));
}

void serve_connect(Request& request) {
  auto record = request.record(BlockWord::arg2, sockets::kDspSockAddrSize);
  if (!record) return request.fault();
  const platform::SocketAddress address = sockets::read_dsp_sockaddr(*record);
  if (!network_allows_address(request, "connect", address.family, address.address)) return;
  request.finish(platform::socket_connect(socket_arg(request), address, request.arg(3)));
}

void serve_inet_addr(Request& request) {
  const DspString text = request.string(BlockWord::arg1, kNameLimit);
  if (!text) return request.refuse(text);
  request.finish(static_cast<std::int32_t>(platform::socket_inet_addr(text.c_str())));
}

void serve_listen(Request& request) {
  request.finish(platform::socket_listen(socket_arg(request), request.signed_arg(2)));
}

void serve_recv(Request& request) { transfer(request, platform::socket_recv); }

void serve_send(Request& request) { transfer(request, platform::socket_send); }

void serve_sendto(Request& request) {
  const std::uint32_t length = request.arg(3);
  auto buffer = data_area(request, BlockWord::arg2, length);
  const std::uint32_t address_length = request.arg(6);
  // No address: the connected peer.
  auto address = optional_area(request, BlockWord::arg5, address_length);
  if (!buffer || !address) return request.fault();
  std::uint8_t copy[kBindRecordRoom] = {};
  const std::uint8_t* destination = *address;
  if (destination != nullptr && node_confinement(request) != nullptr) {
    // Judged and passed as one copy, as for bind.
    if (address_length > sizeof copy) return request.finish(-1, platform::host_errno::kEINVAL);
    std::memcpy(copy, destination, address_length);
    destination = copy;
    if (!network_allows_address(request, "sendto", record_family(copy, address_length),
                                address_length >= 8 ? copy + 4 : nullptr)) {
      return;
    }
  }
  request.finish(platform::socket_sendto(socket_arg(request), *buffer, length,
                                         sockets::host_message_flags(request.arg(4)), destination,
                                         address_length));
}

void serve_gethostname(Request& request) {
  const std::uint32_t size = request.arg(2);
  std::uint8_t* buffer = request.buffer(BlockWord::arg1, size);
  if (buffer == nullptr) return request.fault();
  request.finish(platform::socket_gethostname(reinterpret_cast<char*>(buffer), size));
}

void serve_getsockname(Request& request) {
  const std::int32_t socket = socket_arg(request);
  with_length_word(request, BlockWord::arg2, BlockWord::arg3,
                   [socket](std::uint8_t* address, std::uint32_t* length) {
                     return platform::socket_getsockname(socket, address, length);
                   });
}

void serve_getsockopt(Request& request) {
  const std::int32_t socket = socket_arg(request);
  const sockets::HostOption option = sockets::host_option(request.arg(2), request.arg(3));
  with_length_word(request, BlockWord::arg4, BlockWord::arg5,
                   [socket, option](std::uint8_t* value, std::uint32_t* length) {
                     return platform::socket_getsockopt(socket, option.level, option.name, value,
                                                        length);
                   });
}

void serve_setsockopt(Request& request) {
  const sockets::HostOption option = sockets::host_option(request.arg(2), request.arg(3));
  const std::uint32_t length = request.arg(5);
  auto value = data_area(request, BlockWord::arg4, length);
  if (!value) return request.fault();
  request.finish(
      platform::socket_setsockopt(socket_arg(request), option.level, option.name, *value, length));
}

void serve_ioctlsocket(Request& request) {
  auto argument_record = request.record(BlockWord::arg3, 4);
  if (!argument_record) return request.fault();
  std::uint32_t argument = argument_record->read_raw32(0).value_or(0);
  const std::int32_t result =
      platform::socket_ioctl(socket_arg(request), request.arg(2), &argument);
  const std::int32_t error = request.source_error();
  argument_record->write_raw32(0, argument);
  request.finish(result, error);
}

}  // namespace rpcserv
