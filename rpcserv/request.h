// One request in service: the node's snapshot, its window, the block and the
// opcode's row. Services read and write only through it: block words come
// converted, addresses come translated and checked for their whole extent, and
// errors go out translated. No service sees a raw DSP word or does arithmetic on
// DSP addresses.
#ifndef RPCSERV_REQUEST_H
#define RPCSERV_REQUEST_H

#include <cstdint>
#include <optional>

#include "rpcserv/callbacks.h"
#include "rpcserv/dsp_window.h"
#include "rpcserv/hostcall_block.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/opcode_table.h"

namespace rpcserv {

class Request {
 public:
  Request(const NodeInfo& node, const HostCallBlock& block, const OpcodeRow& row,
          const CrtCallbacks& callbacks)
      : node_(node), block_(block), row_(row), callbacks_(callbacks) {}

  const NodeInfo& node() const { return node_; }
  std::int32_t node_number() const { return node_.node_number; }
  const OpcodeRow& row() const { return row_; }
  const CrtCallbacks& callbacks() const { return callbacks_; }
  const DspWindow& window() const { return block_.window(); }

  // Block words in host order.
  std::uint32_t word(BlockWord w) const { return block_.read(w); }
  std::uint32_t arg(int n) const { return block_.read(arg_word(n)); }
  std::int32_t signed_arg(int n) const { return static_cast<std::int32_t>(arg(n)); }
  void set_word(BlockWord w, std::uint32_t value) { block_.write(w, value); }
  void set_result(std::int32_t value) {
    block_.write(BlockWord::result, static_cast<std::uint32_t>(value));
  }

  // Whether the word holds an address at all; for the arguments where 0 has a
  // meaning of its own (no time word, no set, the host's own buffer).
  bool has_address(BlockWord w) const { return address(w) != 0; }

  // DSP memory named by the address in a block word. Null / nullopt when the
  // word is 0 or the extent leaves the window.
  std::uint8_t* buffer(BlockWord w, std::uint32_t length) const;
  const char* string(BlockWord w) const;
  // The same string, for host calls that change it in place (its length stays).
  char* mutable_string(BlockWord w) const;
  std::optional<DspSpan> record(BlockWord w, std::uint32_t length) const;

  // The value of the row's error source as the last host call left it; read it
  // right after the call, before anything else can change it.
  std::int32_t source_error() const;
  // Translates a host error value into the error word.
  void set_error(std::int32_t host_value);

  // Completion of most services: `result`, then the error word from the row's
  // source (read first) or from `host_error`; the error word is left alone when
  // the row's source is none.
  void finish(std::int32_t result);
  void finish(std::int32_t result, std::int32_t host_error);
  // The data-moving services: `result`, one handshake, then the error word.
  void finish_transfer(std::int32_t result);
  void finish_transfer(std::int32_t result, std::int32_t host_error);

  // An address word that is 0 or leaves the window: no host call was made;
  // `failure_result` and the bad-address error (14).
  void fault(std::int32_t failure_result = -1);

  // One run of the completion handshake in the middle of a service.
  void handshake() { block_.handshake(node_number()); }

 private:
  std::uint32_t address(BlockWord w) const { return block_.read(w); }
  bool writes_error() const { return row_.error_source != ErrorSource::none; }

  const NodeInfo& node_;
  HostCallBlock block_;
  const OpcodeRow& row_;
  const CrtCallbacks& callbacks_;
};

}  // namespace rpcserv

#endif
