// One request in service: the node's snapshot, its window, the block and the
// opcode's row. Services read and write only through it: block words come
// converted, addresses come translated and checked for their whole extent, and
// errors go out translated. No service sees a raw DSP word or does arithmetic on
// DSP addresses.
//
// The block's words are read once, when the request starts: a DSP thread that
// changes them while the host serves cannot make a service see one length or
// address when it checks and another when it uses it. Strings come as host
// copies (DspString) for the same reason.
#ifndef RPCSERV_REQUEST_H
#define RPCSERV_REQUEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rpcserv/callbacks.h"
#include "rpcserv/dsp_string.h"
#include "rpcserv/dsp_window.h"
#include "rpcserv/hostcall_block.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/opcode_table.h"

namespace rpcserv {

// What the request trace shows of a request's strings: the service's own
// copies, as it used them, never a second read of DSP memory (which a DSP
// thread could have changed meanwhile, hiding what the host really did).
struct StringsSeen {
  static constexpr std::size_t kShown = 64;  // bytes kept of each string
  struct Seen {
    std::uint32_t address = 0;
    bool cut = false;  // longer than kShown
    std::array<char, kShown> text{};
    std::size_t length = 0;  // of text, at most kShown
  };
  std::array<Seen, 4> strings{};
  std::size_t count = 0;
  const Seen* find(std::uint32_t address) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (strings[i].address == address) return &strings[i];
    }
    return nullptr;
  }
};

class Request {
 public:
  Request(const NodeInfo& node, const HostCallBlock& block, const OpcodeRow& row,
          const CrtCallbacks& callbacks)
      : node_(node), block_(block), row_(row), callbacks_(callbacks) {
    block.read_all(words_);
  }

  const NodeInfo& node() const { return node_; }
  std::int32_t node_number() const { return node_.node_number; }
  const OpcodeRow& row() const { return row_; }
  const CrtCallbacks& callbacks() const { return callbacks_; }
  const DspWindow& window() const { return block_.window(); }

  // Block words in host order, as they were when the request started (or as
  // the service last set them).
  std::uint32_t word(BlockWord w) const { return words_[index(w)]; }
  std::uint32_t arg(int n) const { return word(arg_word(n)); }
  std::int32_t signed_arg(int n) const { return static_cast<std::int32_t>(arg(n)); }
  void set_word(BlockWord w, std::uint32_t value) {
    words_[index(w)] = value;
    block_.write(w, value);
  }
  void set_result(std::int32_t value) { set_word(BlockWord::result, static_cast<std::uint32_t>(value)); }

  // Whether the word holds an address at all; for the arguments where 0 has a
  // meaning of its own (no time word, no set, the host's own buffer).
  bool has_address(BlockWord w) const { return address(w) != 0; }

  // DSP memory named by the address in a block word. Null / nullopt when the
  // word is 0 or the extent leaves the window.
  std::uint8_t* buffer(BlockWord w, std::uint32_t length) const;
  std::optional<DspSpan> record(BlockWord w, std::uint32_t length) const;
  // The zero-terminated string at the word's address, copied into host memory
  // (at most `limit` bytes with its terminator). Use only the copy.
  DspString string(BlockWord w, std::size_t limit = kPathLimit) const;
  // Completes a request whose string could not be copied: a bad address gives
  // the bad-address error (14), a string over its limit ENAMETOOLONG (35 for the DSP), a
  // copy the host could not allocate 12 (ENOMEM).
  void refuse(const DspString& string, std::int32_t failure_result = -1);
  // While set, every string copied is noted in `seen` (the request trace).
  void note_strings(StringsSeen* seen) { seen_ = seen; }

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
  static constexpr std::size_t index(BlockWord w) { return static_cast<std::size_t>(w) / 4; }
  std::uint32_t address(BlockWord w) const { return word(w); }
  bool writes_error() const { return row_.error_source != ErrorSource::none; }

  const NodeInfo& node_;
  HostCallBlock block_;
  const OpcodeRow& row_;
  const CrtCallbacks& callbacks_;
  // Every word of the block, read once; only the BlockWord ones are used.
  std::array<std::uint32_t, kHostCallWords> words_{};
  StringsSeen* seen_ = nullptr;
};

}  // namespace rpcserv

#endif
