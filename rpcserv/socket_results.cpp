// The receive with sender and the wait on socket sets: services that answer in a
// result record at the DSP address in `result`, which they leave unchanged.
#include <array>
#include <cstdint>
#include <limits>

#include "platform/errors.h"
#include "platform/sockets.h"
#include "rpcserv/request.h"
#include "rpcserv/services.h"
#include "rpcserv/socket_records.h"
#include "rpcserv/socket_support.h"
#include "rpcserv/socket_tables.h"

namespace rpcserv {
namespace {

using sockets::fault_record;

constexpr std::uint32_t kSetImages[] = {sockets::select_at::read, sockets::select_at::write,
                                        sockets::select_at::except};
constexpr BlockWord kSetWords[] = {BlockWord::arg2, BlockWord::arg3, BlockWord::arg4};

}  // namespace

void serve_recvfrom(Request& request) {
  namespace at = sockets::recv_from_at;
  const std::uint32_t length = request.arg(2);
  if (length > std::numeric_limits<std::uint32_t>::max() - at::data) return fault_record(request);
  auto record = request.record(BlockWord::result, at::data + length);
  if (!record) return fault_record(request);

  platform::SocketAddress sender{};
  std::uint32_t sender_length = platform::kSocketAddressSize;
  const std::int32_t received = platform::socket_recvfrom(
      request.signed_arg(1), record->bytes(at::data, length), length,
      sockets::host_message_flags(request.arg(3)), &sender, &sender_length);
  const std::int32_t error = request.source_error();
  record->write32(at::count, static_cast<std::uint32_t>(received));
  if (received < 0) return request.set_error(error);
  // The datagram is taken, but its sender does not fit what the program accepts.
  if (static_cast<std::int32_t>(sender_length) > request.signed_arg(4)) {
    record->write32(at::count, static_cast<std::uint32_t>(-1));
    return request.set_error(platform::host_errno::kERANGE);
  }
  sockets::write_dsp_sockaddr(*record->sub(at::address, sockets::kDspSockAddrSize), sender);
  record->write32(at::address_length, sender_length);
  request.set_error(0);
}

void serve_select(Request& request) {
  auto record = request.record(BlockWord::result, sockets::kSelectResultSize);
  if (!record) return fault_record(request);

  // The DSP program's own sets are only read; the result goes to the record.
  std::array<platform::SocketSet, 3> sets{};
  std::array<platform::SocketSet*, 3> given{};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!request.has_address(kSetWords[i])) continue;
    auto set_record = request.record(kSetWords[i], sockets::kDspFdSetSize);
    if (!set_record) return fault_record(request);
    sockets::read_dsp_fd_set(*set_record, &sets[i]);
    given[i] = &sets[i];
  }
  platform::SocketTimeout timeout{};
  const platform::SocketTimeout* limit = nullptr;
  if (request.has_address(BlockWord::arg5)) {
    auto timeval = request.record(BlockWord::arg5, sockets::kDspTimevalSize);
    if (!timeval) return fault_record(request);
    timeout = sockets::read_dsp_timeval(*timeval);
    limit = &timeout;
  }

  // The count in arg1 is not needed: the sets say what to watch.
  const std::int32_t ready = platform::socket_select(given[0], given[1], given[2], limit);
  const std::int32_t error = request.source_error();
  record->write32(sockets::select_at::count, static_cast<std::uint32_t>(ready));
  if (ready >= 0) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
      if (given[i] == nullptr) continue;
      sockets::write_dsp_fd_set(*record->sub(kSetImages[i], sockets::kDspFdSetSize), sets[i]);
    }
  }
  request.set_error(error);
}

}  // namespace rpcserv
