// Host and protocol look-ups, the dotted-address parse and the host's name. The
// look-ups answer in result records in board memory; their entries are kept in
// buffers of the calling thread, as the C library keeps them in static storage.
#include <algorithm>
#include <cstring>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"
#include "dsp/socket_records.h"

namespace qvdsp {
namespace {

namespace rec = sockets;

// The data area offered for a host entry: room for a name of 1000 characters.
constexpr std::uint32_t kHostDataSize = 1024;
constexpr std::uint32_t kAddressRoom = 16;

struct HostEntryStore {
  QvHostEnt entry;
  char name[kHostDataSize];
  char* no_aliases[1];
  char* addresses[2];
  char address[kAddressRoom];
};
thread_local HostEntryStore t_host;

struct ProtocolEntryStore {
  QvProtoEnt entry;
  char name[rec::kProtoNameRoom];
  char* no_aliases[1];
};
thread_local ProtocolEntryStore t_protocol;

// Sets qv_errno and gives the failure result of the look-ups.
std::nullptr_t null_with(int error) {
  fail_with(error);
  return nullptr;
}

// `call(program, address)` with `text` copied into board memory at `address`;
// `failure` (qv_errno set) when the copy cannot be made.
template <class Result, class Call>
Result with_board_text(const char* text, Result failure, Call call) {
  Program* program = program_or_fail();
  if (program == nullptr) return failure;
  BoardPath board_text(*program, text);
  if (board_text.error() != 0) {
    fail_with(board_text.error());
    return failure;
  }
  return call(*program, board_text.dsp_address());
}

// The entry in a HostEntResult that the host reported as found; nullptr
// (qv_errno QV_EIO) when its offsets do not lie in the data area.
QvHostEnt* take_host_entry(const std::uint8_t* record, bool big) {
  const std::uint8_t* data = record + rec::kHostEntData;
  const std::uint32_t name = rec::load(record, rec::kHostEntName, big);
  const std::uint32_t list = rec::load(record, rec::kHostEntAddresses, big);
  const std::uint16_t length = rec::load_half(record + rec::kHostEntLength, big);
  if (name >= kHostDataSize || list > kHostDataSize - 4 || length > kAddressRoom)
    return null_with(QV_EIO);
  const std::uint32_t first = rec::load(data, list, big);
  const void* end = std::memchr(data + name, 0, kHostDataSize - name);
  if (end == nullptr || first > kHostDataSize - length) return null_with(QV_EIO);
  HostEntryStore& store = t_host;
  std::memcpy(store.name, data + name, static_cast<const std::uint8_t*>(end) - (data + name) + 1);
  std::memcpy(store.address, data + first, length);
  store.no_aliases[0] = nullptr;
  store.addresses[0] = store.address;
  store.addresses[1] = nullptr;
  store.entry =
      QvHostEnt{store.name, store.no_aliases,
                static_cast<std::int16_t>(rec::load_half(record + rec::kHostEntType, big)),
                static_cast<std::int16_t>(length), store.addresses};
  return &store.entry;
}

// HC_GETHOSTBYNAME or HC_GETHOSTBYADDR with the data-area size in `size_arg`.
QvHostEnt* host_entry_call(Program& program, QvHostcall call, int size_arg) {
  BoardBuffer record(program, rec::kHostEntData + kHostDataSize);
  if (!record.ok()) return null_with(QV_ENOMEM);
  call.arg[size_arg] = kHostDataSize;
  call.result = record.dsp_address();
  if (!serve(call)) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(record.data());
  if (rec::load(bytes, rec::kHostEntEntry, program.big_endian()) == 0)
    return null_with(static_cast<int>(call.error));
  return take_host_entry(bytes, program.big_endian());
}

// HC_GETPROTOBYNAME for the name at `name_address`.
QvProtoEnt* protocol_entry_call(Program& program, std::uint32_t name_address) {
  BoardBuffer record(program, rec::kProtoEntSize);
  if (!record.ok()) return null_with(QV_ENOMEM);
  std::memset(record.data(), 0, rec::kProtoEntSize);
  QvHostcall call = make_call(QV_HC_GETPROTOBYNAME, name_address);
  call.result = record.dsp_address();
  if (!serve(call)) return nullptr;
  // Protocol 0 is a number like any other: the name tells a found entry.
  const auto* bytes = static_cast<const std::uint8_t*>(record.data());
  const char* found = reinterpret_cast<const char*>(bytes + rec::kProtoEntName);
  if (found[0] == '\0' || std::memchr(found, 0, rec::kProtoNameRoom) == nullptr)
    return null_with(call.error != 0 ? static_cast<int>(call.error) : QV_EIO);
  ProtocolEntryStore& store = t_protocol;
  std::memcpy(store.name, found, rec::kProtoNameRoom);
  store.no_aliases[0] = nullptr;
  store.entry = QvProtoEnt{
      store.name, store.no_aliases,
      static_cast<std::int32_t>(rec::load(bytes, rec::kProtoEntNumber, program.big_endian()))};
  return &store.entry;
}

}  // namespace
}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

QvHostEnt* qv_gethostbyname(const char* name) {
  return with_board_text(name, static_cast<QvHostEnt*>(nullptr),
                         [](Program& program, std::uint32_t at) {
                           return host_entry_call(program, make_call(QV_HC_GETHOSTBYNAME, at), 1);
                         });
}

QvHostEnt* qv_gethostbyaddr(const void* address, int32_t length, int type) {
  Program* program = program_or_fail();
  if (program == nullptr) return nullptr;
  if (address == nullptr) return null_with(QV_EFAULT);
  if (length < 0 || static_cast<std::uint32_t>(length) > kAddressRoom) return null_with(QV_EINVAL);
  BoardBuffer bytes(*program, kAddressRoom);
  if (!bytes.ok()) return null_with(QV_ENOMEM);
  std::memcpy(bytes.data(), address, static_cast<std::size_t>(length));
  return host_entry_call(
      *program,
      make_call(QV_HC_GETHOSTBYADDR, bytes.dsp_address(), static_cast<std::uint32_t>(length),
                static_cast<std::uint32_t>(type)),
      3);
}

QvProtoEnt* qv_getprotobyname(const char* name) {
  return with_board_text(
      name, static_cast<QvProtoEnt*>(nullptr),
      [](Program& program, std::uint32_t at) { return protocol_entry_call(program, at); });
}

uint32_t qv_inet_addr(const char* text) {
  return with_board_text(text, QV_INADDR_NONE, [](Program&, std::uint32_t at) {
    QvHostcall call = make_call(QV_HC_INET_ADDR, at);
    return serve(call) ? call.result : QV_INADDR_NONE;
  });
}

int qv_gethostname(char* name, int32_t size) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (name == nullptr || size <= 0) return fail_with(name == nullptr ? QV_EFAULT : QV_EINVAL);
  BoardBuffer buffer(*program, static_cast<std::size_t>(size));
  if (!buffer.ok()) return fail_with(QV_ENOMEM);
  QvHostcall call =
      make_call(QV_HC_GETHOSTNAME, buffer.dsp_address(), static_cast<std::uint32_t>(size));
  if (!serve(call)) return -1;
  const std::int32_t result = result_of(call);
  if (result == 0) std::memcpy(name, buffer.data(), static_cast<std::size_t>(size));
  return result;
}

}  // extern "C"
