#include "rpcserv/byte_order.h"

#include <atomic>

#include "rpcserv/rpcserv.h"

namespace rpcserv {
namespace {

// The original host's order is the DSPs' default, so nothing is converted until
// the setting says otherwise.
std::atomic<bool> gSameByteOrder{true};

}  // namespace

bool same_byte_order() { return gSameByteOrder.load(std::memory_order_relaxed); }

std::uint32_t convert32(std::uint32_t value) { return convert32(value, same_byte_order()); }
std::uint32_t convert16(std::uint32_t value) { return convert16(value, same_byte_order()); }

}  // namespace rpcserv

void RPCServ_set_same_byte_order(bool same) {
  rpcserv::gSameByteOrder.store(same, std::memory_order_relaxed);
}
