// The socket calls that answer in `result`, and the receive with sender: each
// is one hostcall. Data outside board memory passes through it, at most
// kBounceChunk bytes per call (a receive or send may move less than asked, as
// on any socket). Records the host reads as they lie (bind, accept,
// getsockname, sendto, option values, control arguments) are copied byte for
// byte; the IPv4 records of connect and recvfrom are laid field by field in the
// board's byte order.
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

// Caps the board memory one call borrows for outside data: a send of 200000 bytes from such a
// buffer offers the host 65536, so the caller must loop on the returned count.
constexpr std::uint32_t kBounceChunk = 64 * 1024;
// What recvfrom accepts as the sender's length when the caller wants no address.
constexpr std::uint32_t kAnySenderLength = 0x7FFFFFFF;

// The conversion is modulo 2^32, so a negative argument keeps its bit pattern: -1 travels as
// 0xFFFFFFFF.
std::uint32_t word(int value) { return static_cast<std::uint32_t>(value); }

// The bytes of one call in board memory: the caller's own when they lie there,
// else a board copy of at most kBounceChunk bytes. NULL with no bytes is DSP
// address 0.
class BoardData {
 public:
  // `copy_in` is false for buffers the host is to fill; a bounce copy then starts with unspecified
  // contents, so only bytes the host reports as written may be copied out.
  BoardData(Program& program, const void* data, std::uint32_t length, bool copy_in)
      : program_(program), caller_(data) {
    // The null test comes first, so `contains` is never asked about a null pointer. Bytes used in
    // place keep their full length; the chunk limit applies only to copies.
    if (data == nullptr || program.contains(data, length)) {
      length_ = length;
      address_ = program.dsp_address_of(data);
      // Null is accepted only with a length of 0, which is how qv_accept passes "no address
      // wanted".
      ok_ = data != nullptr || length == 0;
      return;
    }
    length_ = std::min(length, kBounceChunk);
    // At least one byte is requested, so an empty but non-null buffer still gets a real address
    // and a null return can be read as a failed allocation.
    bounce_ = program.allocate(std::max<std::uint32_t>(length_, 1));
    ok_ = bounce_ != nullptr;
    if (ok_ && copy_in) std::memcpy(bounce_, data, length_);
    address_ = program.dsp_address_of(bounce_);
  }
  // The board copy lives exactly as long as this object, so it must stay in scope until serve has
  // returned and copy_out has run.
  ~BoardData() {
    if (bounce_ != nullptr) program_.release(bounce_);
  }
  // A copied object would release the same board block a second time.
  BoardData(const BoardData&) = delete;
  BoardData& operator=(const BoardData&) = delete;

  // 0 when the bytes could not be placed; qv_errno is then set.
  bool ok() const {
    // Only two things can go wrong: a null pointer with a non-zero length, or a failed allocation.
    // The caller's pointer tells them apart.
    if (!ok_) fail_with(caller_ == nullptr ? QV_EFAULT : QV_ENOMEM);
    return ok_;
  }
  std::uint32_t dsp_address() const { return address_; }
  // May be less than the length asked for; calls that move data pass this to the host, not the
  // caller's figure.
  std::uint32_t length() const { return length_; }
  // Copies what the host wrote back to the caller's bytes.
  void copy_out(void* to, std::uint32_t count) const {
    // Does nothing when the caller's own bytes were used, since the host wrote there directly. The
    // count may come from the host, so it is clamped: 28 reported for a 16-byte copy moves 16.
    if (bounce_ != nullptr && to != nullptr) std::memcpy(to, bounce_, std::min(count, length_));
  }

 private:
  Program& program_;
  const void* caller_;
  void* bounce_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t address_ = 0;
  bool ok_ = false;
};

// A raw word in board memory for the calls whose length or argument is in and
// out, exactly as the caller holds it.
class BoardWord {
 public:
  // Reads four bytes from `value`, so callers reject a null pointer before building one.
  BoardWord(Program& program, const void* value) : buffer_(program, 4) {
    if (buffer_.ok()) std::memcpy(buffer_.data(), value, 4);
  }
  bool ok() const {
    if (!buffer_.ok()) fail_with(QV_ENOMEM);
    return buffer_.ok();
  }
  std::uint32_t dsp_address() const { return buffer_.dsp_address(); }
  // Valid only after ok() has returned true.
  void copy_out(void* to) const { std::memcpy(to, buffer_.data(), 4); }

 private:
  BoardBuffer buffer_;
};

// For calls whose arguments are all plain values, with nothing to place in board memory.
int simple_call(std::uint32_t opcode, std::uint32_t a1, std::uint32_t a2 = 0,
                std::uint32_t a3 = 0) {
  if (program_or_fail() == nullptr) return -1;
  QvHostcall call = make_call(opcode, a1, a2, a3);
  if (!serve(call)) return -1;
  return result_of(call);
}

// getsockname and getsockopt: a buffer of `*length` bytes and the length word.
int length_word_call(QvHostcall call, int buffer_arg, int length_arg, void* buffer,
                     std::int32_t* length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (length == nullptr) return fail_with(QV_EFAULT);
  const auto room = static_cast<std::uint32_t>(std::max<std::int32_t>(*length, 0));
  BoardData data(*program, buffer, room, false);
  BoardWord board_length(*program, length);
  if (!data.ok() || !board_length.ok()) return -1;
  call.arg[buffer_arg] = data.dsp_address();
  call.arg[length_arg] = board_length.dsp_address();
  if (!serve(call)) return -1;
  const std::int32_t result = result_of(call);
  // On any other result the caller's length word stays as it was.
  if (result == 0) {
    // The length goes back first because the next line reads it as the number of bytes to copy:
    // with room for 16 and a reported 8, only 8 bytes move.
    board_length.copy_out(length);
    data.copy_out(buffer, static_cast<std::uint32_t>(std::max<std::int32_t>(*length, 0)));
  }
  return result;
}

}  // namespace
}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

int qv_socket(int family, int type, int protocol) {
  return simple_call(QV_HC_SOCKET, word(family), word(type), word(protocol));
}

int qv_closesocket(int socket) { return simple_call(QV_HC_CLOSESOCKET, word(socket)); }

int qv_listen(int socket, int backlog) {
  return simple_call(QV_HC_LISTEN, word(socket), word(backlog));
}

// The record has a fixed size whatever `length` says, so `address` must point to a complete
// structure; `length` is only handed on to the host.
int qv_connect(int socket, const QvSockAddrIn* address, int32_t length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (address == nullptr) return fail_with(QV_EFAULT);
  BoardBuffer record(*program, rec::kSockAddrSize);
  if (!record.ok()) return fail_with(QV_ENOMEM);
  auto* bytes = static_cast<std::uint8_t*>(record.data());
  // Clears the padding after the address, which no later store touches.
  std::memset(bytes, 0, rec::kSockAddrSize);
  rec::store_half(bytes + rec::kSockAddrFamily, address->family, program->big_endian());
  rec::store_half(bytes + rec::kSockAddrPort, address->port, program->big_endian());
  // The address is already in network order, so it is copied without a swap, unlike the two
  // half-words above.
  std::memcpy(bytes + rec::kSockAddrAddress, &address->address, 4);
  QvHostcall call = make_call(QV_HC_CONNECT, word(socket), record.dsp_address(), word(length));
  if (!serve(call)) return -1;
  return result_of(call);
}

int qv_bind(int socket, const QvSockAddrIn* address, int32_t length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardData record(*program, address, word(length), true);
  if (!record.ok()) return -1;
  QvHostcall call = make_call(QV_HC_BIND, word(socket), record.dsp_address(), word(length));
  if (!serve(call)) return -1;
  return result_of(call);
}

int qv_accept(int socket, QvSockAddrIn* address, int32_t* length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (address != nullptr && length == nullptr) return fail_with(QV_EFAULT);
  // `*length` is read only when there is an address; the check above has then ruled out a null
  // `length`.
  const std::uint32_t room =
      address == nullptr ? 0 : static_cast<std::uint32_t>(std::max<std::int32_t>(*length, 0));
  BoardData record(*program, address, room, false);
  if (!record.ok()) return -1;
  // The third argument goes both ways: it carries the room in, and is read below as the length of
  // the peer's address.
  QvHostcall call = make_call(QV_HC_ACCEPT, word(socket), record.dsp_address(), room);
  if (!serve(call)) return -1;
  const std::int32_t accepted = result_of(call);
  if (accepted != -1 && address != nullptr) {
    *length = static_cast<std::int32_t>(call.arg[2]);
    record.copy_out(address, call.arg[2]);
  }
  return accepted;
}

int qv_getsockname(int socket, QvSockAddrIn* address, int32_t* length) {
  return length_word_call(make_call(QV_HC_GETSOCKNAME, word(socket)), 1, 2, address, length);
}

int qv_getsockopt(int socket, int level, int name, void* value, int32_t* length) {
  return length_word_call(make_call(QV_HC_GETSOCKOPT, word(socket), word(level), word(name)), 3, 4,
                          value, length);
}

int qv_setsockopt(int socket, int level, int name, const void* value, int32_t length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardData data(*program, value, word(length), true);
  if (!data.ok()) return -1;
  // make_call fills at most the first three arguments; the remaining two are stored by index.
  QvHostcall call = make_call(QV_HC_SETSOCKOPT, word(socket), word(level), word(name));
  call.arg[3] = data.dsp_address();
  call.arg[4] = word(length);
  if (!serve(call)) return -1;
  return result_of(call);
}

int qv_ioctlsocket(int socket, uint32_t command, uint32_t* argument) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (argument == nullptr) return fail_with(QV_EFAULT);
  BoardWord board_argument(*program, argument);
  if (!board_argument.ok()) return -1;
  QvHostcall call =
      make_call(QV_HC_IOCTLSOCKET, word(socket), command, board_argument.dsp_address());
  if (!serve(call)) return -1;
  const std::int32_t result = result_of(call);
  // Copied back whatever the result, unlike the length word of getsockopt; only a failed serve
  // leaves the caller's argument alone.
  board_argument.copy_out(argument);
  return result;
}

int32_t qv_recv(int socket, void* buffer, uint32_t length, int flags) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardData data(*program, buffer, length, false);
  if (!data.ok()) return -1;
  QvHostcall call = make_call(QV_HC_RECV, word(socket), data.dsp_address(), data.length());
  call.arg[3] = word(flags);
  if (!serve(call)) return -1;
  const std::int32_t received = result_of(call);
  // A count above the room offered cannot be true, so it becomes an error instead of reaching the
  // caller as a length.
  if (received > static_cast<std::int32_t>(data.length())) return fail_with(QV_EIO);
  // The test also keeps a result of -1 from being cast to 4294967295 bytes.
  if (received > 0) data.copy_out(buffer, static_cast<std::uint32_t>(received));
  return received;
}

int32_t qv_send(int socket, const void* buffer, uint32_t length, int flags) {
  return qv_sendto(socket, buffer, length, flags, nullptr, 0);
}

int32_t qv_sendto(int socket, const void* buffer, uint32_t length, int flags,
                  const QvSockAddrIn* to, int32_t to_length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardData data(*program, buffer, length, true);
  if (!data.ok()) return -1;
  // This is the path qv_send takes; `to_length` is ignored on it.
  if (to == nullptr) {
    QvHostcall call = make_call(QV_HC_SEND, word(socket), data.dsp_address(), data.length());
    call.arg[3] = word(flags);
    if (!serve(call)) return -1;
    return result_of(call);
  }
  BoardData address(*program, to, word(to_length), true);
  if (!address.ok()) return -1;
  QvHostcall call = make_call(QV_HC_SENDTO, word(socket), data.dsp_address(), data.length());
  call.arg[3] = word(flags);
  call.arg[4] = address.dsp_address();
  call.arg[5] = word(to_length);
  if (!serve(call)) return -1;
  return result_of(call);
}

int32_t qv_recvfrom(int socket, void* buffer, uint32_t length, int flags, QvSockAddrIn* from,
                    int32_t* from_length) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (buffer == nullptr && length > 0) return fail_with(QV_EFAULT);
  if (from != nullptr && from_length == nullptr) return fail_with(QV_EFAULT);
  // The data comes back inside the result record, always in board memory.
  const std::uint32_t piece = std::min(length, kBounceChunk);
  // The header takes 24 bytes, so a request for 100 bytes allocates 124. The chunk limit holds
  // here even for a buffer in board memory, because the data always arrives in the record.
  BoardBuffer record(*program, rec::kRecvFromData + piece);
  if (!record.ok()) return fail_with(QV_ENOMEM);
  auto* bytes = static_cast<std::uint8_t*>(record.data());
  const bool big = program->big_endian();
  const std::uint32_t accepted = from != nullptr ? word(*from_length) : kAnySenderLength;
  QvHostcall call = make_call(QV_HC_RECVFROM, word(socket), piece, word(flags));
  call.arg[3] = accepted;
  // `result` carries the record's address in, so the outcome is read from the record's count word
  // and not through result_of.
  call.result = record.dsp_address();
  if (!serve(call)) return -1;
  const auto received = static_cast<std::int32_t>(rec::load(bytes, rec::kRecvFromCount, big));
  // A negative count marks failure, with the reason in the call's error field; the caller's buffer
  // and sender are still untouched.
  if (received < 0) return fail_with(static_cast<int>(call.error));
  if (received > static_cast<std::int32_t>(piece)) return fail_with(QV_EIO);
  if (received > 0)
    std::memcpy(buffer, bytes + rec::kRecvFromData, static_cast<std::size_t>(received));
  if (from != nullptr) {
    // Clears the fields not set below, so no old bytes remain in the caller's structure. The
    // sender is filled in even when the count is 0.
    std::memset(from, 0, sizeof(*from));
    from->family = rec::load_half(bytes + rec::kRecvFromAddress + rec::kSockAddrFamily, big);
    from->port = rec::load_half(bytes + rec::kRecvFromAddress + rec::kSockAddrPort, big);
    std::memcpy(&from->address, bytes + rec::kRecvFromAddress + rec::kSockAddrAddress, 4);
    *from_length = static_cast<std::int32_t>(rec::load(bytes, rec::kRecvFromLength, big));
  }
  return received;
}

}  // extern "C"
