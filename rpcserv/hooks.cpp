#include "rpcserv/hooks.h"

void RPCServ_hook24(std::int32_t /*node_number*/, std::uint32_t /*value*/,
                    std::uint32_t* result_word, void* /*pairs*/, std::uint32_t* /*count*/) {
  // 0 reads the same in either byte order.
  if (result_word != nullptr) *result_word = 0;
}

void RPCServ_hook25(std::int32_t /*node_number*/, std::uint32_t /*word*/) {}
