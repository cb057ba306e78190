#include "rpcserv/waiting_requests.h"

#include <array>
#include <atomic>

#include "platform/file.h"
#include "rpcserv/node_registry.h"

namespace rpcserv {
namespace {

// A transfer waits by its descriptor; console output is written to the host
// program's own handles, which it drains, and stays on the shared threads.
enum class Waits : std::uint8_t { never, always, reading, writing };

struct WaitRow {
  std::uint32_t opcode;
  Waits waits;
};

// Every other opcode never waits for another party.
constexpr std::array kWaitRows{
    WaitRow{0, Waits::always},          // HC_OPEN: a FIFO's open waits for its other side
    WaitRow{3, Waits::reading},         // HC_READ
    WaitRow{5, Waits::writing},         // HC_WRITE
    WaitRow{22, Waits::always},         // HC_OPENDLL: opens by path too
    WaitRow{26, Waits::reading},        // HC_READ_RAW
    WaitRow{27, Waits::writing},        // HC_WRITE_RAW
    WaitRow{39, Waits::always},         // HC_ACCEPT
    WaitRow{41, Waits::always},         // HC_CLOSESOCKET: a lingering close
    WaitRow{42, Waits::always},         // HC_CONNECT
    WaitRow{45, Waits::always},         // HC_RECV
    WaitRow{46, Waits::always},         // HC_SEND
    WaitRow{47, Waits::always},         // HC_GETHOSTBYADDR
    WaitRow{48, Waits::always},         // HC_GETHOSTBYNAME
    WaitRow{54, Waits::always},         // HC_RECVFROM
    WaitRow{55, Waits::always},         // HC_SELECT
    WaitRow{56, Waits::always},         // HC_SENDTO
};

Waits waits_of(std::uint32_t opcode) {
  for (const WaitRow& row : kWaitRows) {
    if (row.opcode == opcode) return row.waits;
  }
  return Waits::never;
}

std::atomic<bool> gHandshakeBreakers[kNodeSlots] = {};

bool in_range(std::int32_t node_number) { return node_number >= 0 && node_number < kNodeSlots; }

}  // namespace

bool request_may_wait(const Request& request) {
  const Waits waits = waits_of(request.row().number);
  if (waits == Waits::never || waits == Waits::always) return waits == Waits::always;
  // Read once here; the service reads it again, and a DSP side that changes it
  // meanwhile meets the shared thread's short wait bound, not a hold on it.
  const std::uint32_t handle = request.arg(1);
  const NodeInfo& node = request.node();
  if (handle == node.stdin_handle) return waits == Waits::reading;
  if (handle == node.stdout_handle || handle == node.stderr_handle) return false;
  return platform::file_may_wait(static_cast<std::int32_t>(handle));
}

void mark_handshake_breaker(std::int32_t node_number) {
  if (in_range(node_number)) gHandshakeBreakers[node_number].store(true, std::memory_order_relaxed);
}

bool handshake_breaker(std::int32_t node_number) {
  return in_range(node_number) && gHandshakeBreakers[node_number].load(std::memory_order_relaxed);
}

void forget_handshake_breaker(std::int32_t node_number) {
  if (in_range(node_number)) gHandshakeBreakers[node_number].store(false, std::memory_order_relaxed);
}

}  // namespace rpcserv
