// The process services: the program's arguments, its exit, the two hooks and
// the two empty services.
#include <cstdint>
#include <optional>

#include "rpcserv/hooks.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/request.h"
#include "rpcserv/rpcserv.h"
#include "rpcserv/services.h"

namespace rpcserv {
namespace {

constexpr std::uint32_t kPairSize = 8;

// The block's result word exactly as it lies in DSP memory.
std::uint32_t raw_result(const Request& request) {
  return request.window().convert32(request.word(BlockWord::result));
}
void set_raw_result(Request& request, std::uint32_t raw) {
  request.set_word(BlockWord::result, request.window().convert32(raw));
}

// `count` pairs at the address in arg2, all inside the window. An empty array
// needs no address.
std::optional<DspSpan> pair_array(const Request& request, std::uint32_t count, bool* fits) {
  const std::uint64_t length = std::uint64_t{count} * kPairSize;
  std::optional<DspSpan> pairs;
  if (length <= UINT32_MAX)
    pairs = request.record(BlockWord::arg2, static_cast<std::uint32_t>(length));
  *fits = pairs.has_value() || count == 0;
  return pairs;
}

}  // namespace

void serve_argsize(Request& request) {
  // A node whose vector is missing reports no arguments (args_count 0).
  request.set_result(args_count(request.node()));
  request.set_word(BlockWord::arg1, args_size(request.node()));
  request.set_error(0);
}

void serve_argcopy(Request& request) {
  // The buffer must hold what HC_ARGSIZE reported; it is checked for all of it.
  const std::uint32_t size = args_size(request.node());
  if (size != 0) {
    auto* destination = reinterpret_cast<char*>(request.buffer(BlockWord::result, size));
    if (destination == nullptr) return request.fault();
    args_copy(request.node(), destination);
  }
  request.set_error(0);
}

void serve_exit(Request& request) {
  const auto code = static_cast<std::int32_t>(request.word(BlockWord::result));
  const std::int32_t node = request.node_number();
  // The request keeps its snapshot of the record and the block it was handed,
  // so the words below and the dispatcher's completion still reach the block.
  RPCServ_remove_node_info(node);
  if (const ExitCodeFuncPtr report = request.callbacks().ExitCodeFunc) report(node, code);
  request.set_error(0);
}

void serve_hook24(Request& request) {
  std::uint32_t count = request.arg(3);
  bool fits = false;
  std::optional<DspSpan> pairs = pair_array(request, count, &fits);
  if (!fits) return request.fault();

  std::uint32_t result_word = raw_result(request);
  RPCServ_hook24(request.node_number(), request.arg(1), &result_word,
                 pairs ? pairs->data() : nullptr, &count);
  set_raw_result(request, result_word);

  // The hook may have changed the count: the pairs it names must still fit.
  pairs = pair_array(request, count, &fits);
  if (!fits) return request.fault();
  if (pairs && !request.window().same_byte_order()) {
    for (std::uint32_t offset = 0; offset < pairs->size(); offset += 4) {
      pairs->write_raw32(offset, *pairs->read32(offset));
    }
  }
  request.set_word(BlockWord::arg3, count);
}

void serve_hook25(Request& request) { RPCServ_hook25(request.node_number(), raw_result(request)); }

// HC_STUB31's arg1 carries nothing this host uses. Both report errno as it
// stands.
void serve_stub31(Request& request) { request.finish(0); }

void serve_stub32(Request& request) { request.finish(0); }

}  // namespace rpcserv
