// Host and protocol look-ups, answered in result records at the DSP address in
// `result`, which they leave unchanged.
//
// A host entry goes into the HostEntResult's data area as: the official name
// (N bytes: its length plus the NUL, rounded up to 4), a zero alias word, the
// address list (one entry, offset N + 12, and a zero word) and the first
// address. The pieces are written in that order, each only when it fits the
// size the program gives, so a data area that is too small may hold the first
// pieces when the look-up is answered with the range error.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/sockets.h"
#include "rpcserv/error_translation.h"
#include "rpcserv/network_policy.h"
#include "rpcserv/request.h"
#include "rpcserv/services.h"
#include "rpcserv/socket_records.h"
#include "rpcserv/socket_support.h"
#include "rpcserv/socket_tables.h"

namespace rpcserv {
namespace {

namespace at = sockets::host_ent_at;
using platform::host_errno::kEFAULT;
using platform::host_errno::kERANGE;

constexpr std::int64_t round_up4(std::int64_t n) { return (n + 3) / 4 * 4; }

// The longest host address of any type (IPv6).
constexpr std::uint32_t kHostAddressCopy = 16;

// The look-ups answer in their record: a name that could not be copied is
// reported by its error alone.
std::int32_t string_error(const DspString& name) {
  // clang-format off
  switch (name.status()) {
    case DspString::Status::too_long:  return platform::host_errno::kENAMETOOLONG;
    case DspString::Status::no_memory: return platform::host_errno::kENOMEM;
    default:                           return kEFAULT;
  }
  // clang-format on
}

// Where the data area's pieces go, relative to its start.
struct EntryLayout {
  std::int64_t name_room;  // N
  std::int64_t aliases() const { return name_room; }
  std::int64_t address_list() const { return name_room + 4; }
  std::int64_t address() const { return name_room + 12; }
};

// The data area piece by piece; false at the first piece beyond `size`.
bool lay_out_entry(const DspSpan& record, std::int32_t size, const platform::HostEntry& entry,
                   const EntryLayout& layout) {
  const auto fits = [size](std::int64_t end) { return end <= size; };
  const auto at_data = [](std::int64_t offset) {
    return static_cast<std::uint32_t>(at::data + offset);
  };
  const std::uint32_t name_length = static_cast<std::uint32_t>(std::strlen(entry.name)) + 1;
  if (!fits(layout.name_room)) return false;
  std::memcpy(record.bytes(at::data, name_length), entry.name, name_length);
  if (!fits(layout.aliases() + 4)) return false;
  record.write32(at_data(layout.aliases()), 0);
  if (!fits(layout.address_list() + 4)) return false;
  record.write32(at_data(layout.address_list()), static_cast<std::uint32_t>(layout.address()));
  if (!fits(layout.address_list() + 8)) return false;
  record.write32(at_data(layout.address_list() + 4), 0);
  const auto address_length = static_cast<std::uint32_t>(entry.address_length);
  if (!fits(layout.address() + round_up4(address_length))) return false;
  std::memcpy(record.bytes(at_data(layout.address()), address_length), entry.address,
              address_length);
  return true;
}

void write_entry_header(const DspSpan& record, const platform::HostEntry& entry,
                        const EntryLayout& layout) {
  record.write32(at::name, 0);
  record.write32(at::aliases, static_cast<std::uint32_t>(layout.aliases()));
  record.write16(at::address_type,
                 static_cast<std::uint16_t>(sockets::dsp_family(entry.address_type)));
  record.write16(at::address_length, static_cast<std::uint16_t>(entry.address_length));
  record.write32(at::address_list, static_cast<std::uint32_t>(layout.address_list()));
  // The entry's own address: the header's name word, four bytes in.
  record.write32(at::entry, record.window().from_host(record.data() + at::name));
}

// Looks up with `lookup(&entry)` (0 or a socket code) and answers in the
// HostEntResult at `result`, whose data area is `size` bytes. `lookup` is not
// called when the record leaves the window.
template <class Lookup>
void serve_host_entry(Request& request, std::int32_t size, Lookup lookup) {
  const std::uint32_t data_size = static_cast<std::uint32_t>(std::max(size, 0));
  auto record = request.record(BlockWord::result, at::data + data_size);
  if (!record) return sockets::fault_record(request);

  platform::HostEntry entry{};
  std::int32_t error = lookup(&entry);
  if (error == 0) {
    const EntryLayout layout{round_up4(static_cast<std::int64_t>(std::strlen(entry.name)) + 1)};
    if (lay_out_entry(*record, size, entry, layout)) {
      write_entry_header(*record, entry, layout);
    } else {
      error = kERANGE;
    }
  }
  if (error != 0) record->write32(at::entry, 0);
  record->write32(at::error, static_cast<std::uint32_t>(dsp_error_number(error)));
  request.set_error(error);
}

}  // namespace

void serve_gethostbyaddr(Request& request) {
  const std::uint32_t length = request.arg(2);
  const std::uint8_t* address = request.buffer(BlockWord::arg1, length);
  // The look-up may read the address more than once: it gets a host copy. No
  // address type takes more than the copy holds.
  std::uint8_t copy[kHostAddressCopy] = {};
  const std::uint32_t copied = std::min<std::uint32_t>(length, kHostAddressCopy);
  if (address != nullptr) std::memcpy(copy, address, copied);
  const auto type = static_cast<std::int32_t>(request.arg(3));
  serve_host_entry(request, request.signed_arg(4), [&](platform::HostEntry* entry) {
    if (address == nullptr) return kEFAULT;
    if (!network_allows_lookup(request, "gethostbyaddr")) return platform::host_errno::kEACCES;
    return platform::socket_host_by_address(copy, copied, type, entry);
  });
}

void serve_gethostbyname(Request& request) {
  const DspString name = request.string(BlockWord::arg1, kNameLimit);
  serve_host_entry(request, request.signed_arg(2), [&](platform::HostEntry* entry) {
    if (!name) return string_error(name);
    if (!network_allows_lookup(request, "gethostbyname")) return platform::host_errno::kEACCES;
    return platform::socket_host_by_name(name.c_str(), entry);
  });
}

void serve_getprotobyname(Request& request) {
  namespace proto = sockets::proto_ent_at;
  auto number = request.record(BlockWord::result, 4);
  if (!number) return sockets::fault_record(request);
  const DspString name = request.string(BlockWord::arg1, kNameLimit);
  if (!name) {
    number->write32(proto::number, 0);
    return request.set_error(string_error(name));
  }
  platform::ProtocolEntry entry{};
  const std::int32_t status = platform::socket_protocol_by_name(name.c_str(), &entry);
  if (status != 0) {
    number->write32(proto::number, 0);
    return request.set_error(status);
  }
  // A successful look-up reports what the socket error was left at.
  const std::int32_t leftover = request.source_error();
  const auto name_length = static_cast<std::uint32_t>(std::strlen(entry.name)) + 1;
  auto record = request.record(BlockWord::result, proto::name + name_length);
  if (name_length > sockets::kProtoNameRoom || !record) {
    number->write32(proto::number, 0);
    return request.set_error(name_length > sockets::kProtoNameRoom ? kERANGE : kEFAULT);
  }
  std::memcpy(record->bytes(proto::name, name_length), entry.name, name_length);
  record->write32(proto::number, static_cast<std::uint32_t>(entry.number));
  request.set_error(leftover);
}

}  // namespace rpcserv
