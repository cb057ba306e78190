// The wait on socket sets, the set helpers and the byte-order helpers. The host
// returns the sets after the wait in its result record; they are copied back
// into the caller's sets here, as select leaves them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"
#include "dsp/socket_records.h"

namespace qvdsp {
namespace {

namespace rec = sockets;

static_assert(QV_FD_SETSIZE == rec::kSetWords);

// The program runs on the host's own processor, so the host reads records in
// this machine's order; network order is big-endian.
constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;

void lay_set(std::uint8_t* image, const QvFdSet& set, bool big) {
  const std::uint32_t count = std::min<std::uint32_t>(set.count, QV_FD_SETSIZE);
  rec::store(image, 0, set.count, big);
  for (std::uint32_t i = 0; i < count; ++i) {
    rec::store(image, 4 + 4 * i, static_cast<std::uint32_t>(set.sockets[i]), big);
  }
}

void take_set(const std::uint8_t* image, QvFdSet* set, bool big) {
  set->count = std::min<std::uint32_t>(rec::load(image, 0, big), QV_FD_SETSIZE);
  for (std::uint32_t i = 0; i < set->count; ++i) {
    set->sockets[i] = static_cast<std::int32_t>(rec::load(image, 4 + 4 * i, big));
  }
}

}  // namespace
}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

uint16_t qv_htons(uint16_t value) {
  return kHostLittleEndian ? static_cast<uint16_t>(value << 8 | value >> 8) : value;
}
uint16_t qv_ntohs(uint16_t value) { return qv_htons(value); }
uint32_t qv_htonl(uint32_t value) { return kHostLittleEndian ? abi::byte_swap(value) : value; }
uint32_t qv_ntohl(uint32_t value) { return qv_htonl(value); }

void qv_fd_zero(QvFdSet* set) { set->count = 0; }

int qv_fd_set(int socket, QvFdSet* set) {
  if (qv_fd_isset(socket, set)) return 0;
  if (set->count >= QV_FD_SETSIZE) return fail_with(QV_EINVAL);
  set->sockets[set->count++] = socket;
  return 0;
}

void qv_fd_clr(int socket, QvFdSet* set) {
  const std::uint32_t count = std::min<std::uint32_t>(set->count, QV_FD_SETSIZE);
  auto* end = std::remove(set->sockets, set->sockets + count, socket);
  set->count = static_cast<std::uint32_t>(end - set->sockets);
}

int qv_fd_isset(int socket, const QvFdSet* set) {
  const std::uint32_t count = std::min<std::uint32_t>(set->count, QV_FD_SETSIZE);
  return std::find(set->sockets, set->sockets + count, socket) != set->sockets + count;
}

int qv_select(int count, QvFdSet* read, QvFdSet* write, QvFdSet* except, const QvTimeval* timeout) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  const bool big = program->big_endian();
  // One board allocation: the result record, three set images, the time-out.
  constexpr std::uint32_t kSetsAt = rec::kSelectSize;
  constexpr std::uint32_t kTimeoutAt = kSetsAt + 3 * rec::kFdSetSize;
  BoardBuffer board(*program, kTimeoutAt + rec::kTimevalSize);
  if (!board.ok()) return fail_with(QV_ENOMEM);
  auto* bytes = static_cast<std::uint8_t*>(board.data());
  QvFdSet* sets[3] = {read, write, except};
  QvHostcall call = make_call(QV_HC_SELECT, static_cast<std::uint32_t>(count));
  call.result = board.dsp_address();
  for (int i = 0; i < 3; ++i) {
    if (sets[i] == nullptr) continue;
    std::uint8_t* image = bytes + kSetsAt + rec::kFdSetSize * static_cast<std::uint32_t>(i);
    lay_set(image, *sets[i], big);
    call.arg[1 + i] = program->dsp_address_of(image);
  }
  if (timeout != nullptr) {
    rec::store(bytes, kTimeoutAt, static_cast<std::uint32_t>(timeout->seconds), big);
    rec::store(bytes, kTimeoutAt + 4, static_cast<std::uint32_t>(timeout->microseconds), big);
    call.arg[4] = program->dsp_address_of(bytes + kTimeoutAt);
  }
  if (!serve(call)) return -1;
  const auto ready = static_cast<std::int32_t>(rec::load(bytes, rec::kSelectCount, big));
  if (ready < 0) return fail_with(static_cast<int>(call.error));
  const std::uint32_t images[3] = {rec::kSelectRead, rec::kSelectWrite, rec::kSelectExcept};
  for (int i = 0; i < 3; ++i) {
    if (sets[i] != nullptr) take_set(bytes + images[i], sets[i], big);
  }
  return ready;
}

}  // extern "C"
