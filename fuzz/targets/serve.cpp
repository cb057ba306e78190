// The dispatcher: one node's window and up to eight blocks in it, served as the
// message server serves them (fuzz/serve/serve_input.h has the layout). The
// window lies between guard pages; the services run in the sandbox's scratch
// tree (in memory) and private network, with callbacks that cannot wait for
// ever or end the process (fuzz/serve/host_callbacks.h), and a watchdog that
// ends socket calls that would (fuzz/serve/socket_watchdog.h). After every
// block:
//  - nothing changed in the window but the block words the host writes and the
//    records and buffers the opcode's arguments name (fuzz/serve/write_regions.h);
//  - a block that cannot be reached, or whose node is gone, is left untouched;
//  - a served block ends with state 1, an unserved one with state 0 and the
//    not-implemented error, and the opcode word holds its old value;
//  - every served opcode but the raw transfers and the hooks writes
//    `error`, and those that answer in a record at `result` leave it alone;
//  - HC_EXIT reports the exit once, and the node's terminate callback runs once.
// After every input, with the node removed and the handles the DSP side was
// given closed: no directory listing and no descriptor is left open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/host_callbacks.h"
#include "fuzz/serve/host_state.h"
#include "fuzz/serve/serve_input.h"
#include "fuzz/serve/socket_watchdog.h"
#include "fuzz/serve/write_regions.h"
#include "fuzz/support/check.h"
#include "fuzz/support/guarded_window.h"
#include "fuzz/support/sandbox.h"
#include "platform/debug_output.h"
#include "rpcserv/dir_listing_table.h"
#include "rpcserv/opcode_table.h"
#include "rpcserv/rpcserv.h"

namespace {

namespace serve = crt_fuzz::serve;
using crt_fuzz::GuardedWindow;

constexpr std::uint32_t kBlockSize = 84;
constexpr std::uint32_t kStateWord = 8;
constexpr std::uint32_t kOpcodeWord = 12;
constexpr std::uint32_t kErrorWord = 16;
constexpr std::uint32_t kResultWord = 56;
constexpr std::uint32_t kArg1Word = 60;
constexpr std::uint32_t kNotImplementedForDsp = 39;
// No service writes it as an error number.
constexpr std::uint32_t kUnwrittenError = 0xE7E7E7E7;

const char* const kArguments[] = {"serve", "-x", "a b"};
constexpr std::int32_t kArgumentCount = 3;
constexpr std::uint32_t kArgumentsSize = 6 + 3 + 4;

// What an input may write into its scratch tree, in memory.
constexpr std::size_t kScratchBytes = std::size_t{64} << 20;

std::string gScratch;
std::unique_ptr<serve::EnvironmentSnapshot> gEnvironment;
int gTerminateCalls = 0;

void count_terminate(void*) { ++gTerminateCalls; }

void drop_diagnostic(const char*, std::size_t, void*) {}

// SERVE_FUZZ_TRACE set: a line for every block, for looking at one input.
bool gTrace = false;

template <class... Values>
void trace(const char* format, Values... values) {
  if (gTrace) std::fprintf(stderr, format, values...);
}

std::uint32_t convert(std::uint32_t value, bool same) {
  return same ? value : __builtin_bswap32(value);
}

bool is_served(std::uint32_t opcode) {
  const rpcserv::OpcodeRow* row = rpcserv::find_opcode(opcode);
  return row != nullptr && row->service != nullptr;
}

// Opcodes whose result is a handle the DSP program now holds.
bool issues_handle(std::uint32_t opcode) {
  return opcode == QV_HC_OPEN || opcode == QV_HC_OPENDLL || opcode == QV_HC_SOCKET ||
         opcode == QV_HC_ACCEPT;
}

// One input: its window, its node and what the node has done so far.
class Run {
 public:
  explicit Run(const serve::ServeInput& input)
      : input_(input),
        window_(input.contents.size(), input.contents),
        same_(input.same_byte_order()),
        node_(input.node_number) {}

  void register_node() {
    const std::uint32_t end = input_.dsp_start + static_cast<std::uint32_t>(window_.size());
    const bool fits = std::uint64_t{input_.dsp_start} + window_.size() <= (std::uint64_t{1} << 32);
    const bool no_arguments = (input_.flags & serve::kNoArguments) != 0;
    serve::set_console_node(node_);
    const std::int32_t added = RPCServ_add_node_info(
        node_, no_arguments ? 0 : kArgumentCount, no_arguments ? nullptr : kArguments,
        serve::console_handle(node_, 0), serve::console_handle(node_, 1),
        serve::console_handle(node_, 2), window_.data(), input_.dsp_start, end, count_terminate,
        nullptr);
    CRT_FUZZ_CHECK(added == (fits ? 1 : 0));
    registered_ = added == 1;
    args_size_ = no_arguments ? 0 : kArgumentsSize;
  }

  void serve_block(std::size_t i) {
    const std::uint32_t address = input_.block_address(i);
    const std::uint32_t message_word = convert(address, same_);
    const std::uint64_t offset = std::uint64_t{address} - input_.dsp_start;
    const bool reachable = address != 0 && address >= input_.dsp_start &&
                           offset + kBlockSize <= window_.size();
    const bool live = registered_ && !exited_;

    apply_link(i);
    // The host never reads the error word: a mark there shows whether it was written.
    if (reachable) std::memcpy(window_.data() + offset + kErrorWord, &kUnwrittenError, 4);
    serve::shorten_select_wait({window_.data(), window_.size()}, input_.dsp_start, same_, address);
    volatile void* mapped = RPCServ_map_hostcall(message_word, node_);
    CRT_FUZZ_CHECK(mapped == (live && reachable ? window_.data() + offset : nullptr));
    if ((input_.flags & serve::kMarkInService) != 0)
      CRT_FUZZ_CHECK(RPCServ_mark_in_service(message_word, node_) == (live && reachable));

    const std::vector<std::uint8_t> copy(window_.data(), window_.data() + window_.size());
    const serve::WindowView before(copy, input_.dsp_start, same_);
    const std::uint32_t opcode = reachable ? *before.word(address + kOpcodeWord) : 0;
    serve::Outcome outcome = serve::Outcome::untouched;
    if (live && reachable)
      outcome = is_served(opcode) ? serve::Outcome::served : serve::Outcome::not_served;

    const std::uint64_t wakes = serve::watchdog_wakes();
    std::int32_t served;
    {
      const serve::WatchdogArmed watchdog;
      served = RPCServ_serve(message_word, node_);
    }
    CRT_FUZZ_CHECK(served == 1);

    check_writes(before, address, opcode, outcome);
    if (outcome == serve::Outcome::untouched) {
      trace("block %zu at %08x: untouched\n", i, address);
      return;
    }
    const serve::WindowView after = view();
    trace("block %zu at %08x: opcode %u state %u result %d error %u%s\n", i, address, opcode,
          *after.word(address + kStateWord),
          static_cast<std::int32_t>(*after.word(address + kResultWord)),
          *after.word(address + kErrorWord),
          serve::watchdog_wakes() != wakes ? " (woken by the watchdog)" : "");
    check_completion(before, after, address, opcode, outcome);
    if (outcome != serve::Outcome::served) return;
    if (opcode == QV_HC_EXIT) check_exit(before, address);
    if (issues_handle(opcode)) {
      const auto handle = static_cast<std::int32_t>(*after.word(address + kResultWord));
      handles_.add(handle);
      if (opcode == QV_HC_SOCKET || opcode == QV_HC_ACCEPT) serve::watch_socket(handle);
    }
    environment_changed_ = environment_changed_ || opcode == QV_HC_PUTENV;
  }

  void finish() {
    if (registered_ && !exited_) RPCServ_remove_node_info(node_);
    CRT_FUZZ_CHECK(gTerminateCalls == (registered_ ? 1 : 0));
    // Removing the node closes the listings it left open.
    CRT_FUZZ_CHECK(rpcserv::testing::open_dir_listings() == 0);
    serve::forget_sockets();
    handles_.close_all();
    if (environment_changed_) gEnvironment->restore();
  }

 private:
  serve::WindowView view() const { return {{window_.data(), window_.size()}, input_.dsp_start, same_}; }

  // The DSP program passing on a handle it was given: the earlier block's
  // result word, copied as it lies.
  void apply_link(std::size_t i) {
    const serve::Link link = input_.links[i];
    if (link.source == 0 || link.source > i) return;
    const serve::WindowView now = view();
    const auto from = now.offset(input_.block_address(link.source - 1u) + kResultWord, 4);
    const auto to = link_destination(now, input_.block_address(i), link.target);
    if (from && to) std::memmove(window_.data() + *to, window_.data() + *from, 4);
  }

  static std::optional<std::size_t> link_destination(const serve::WindowView& now,
                                                     std::uint32_t block, std::uint8_t target) {
    if (target < 6) return now.offset(block + kArg1Word + 4u * target, 4);
    if (target == serve::kLinkResult) return now.offset(block + kResultWord, 4);
    if (target != serve::kLinkReadSet) return std::nullopt;
    const auto set = now.word(block + kArg1Word + 4);
    return set ? now.offset(*set + 4, 4) : std::nullopt;
  }

  void check_writes(const serve::WindowView& before, std::uint32_t address, std::uint32_t opcode,
                    serve::Outcome outcome) {
    spans_ = serve::writable_spans(before, address, outcome, args_size_);
    const auto stray = serve::stray_write(before, {window_.data(), window_.size()}, spans_);
    if (stray) {
      std::fprintf(stderr, "opcode %u at %08x changed window offset %zu (DSP address %08x)\n",
                   opcode, address, *stray,
                   input_.dsp_start + static_cast<std::uint32_t>(*stray));
    }
    CRT_FUZZ_CHECK(!stray);
  }

  void check_completion(const serve::WindowView& before, const serve::WindowView& after,
                        std::uint32_t address, std::uint32_t opcode, serve::Outcome outcome) {
    const bool served = outcome == serve::Outcome::served;
    CRT_FUZZ_CHECK(*after.word(address + kStateWord) == (served ? 1u : 0u));
    // A buffer the program laid over its own opcode word may change it.
    const std::size_t opcode_at = *before.offset(address + kOpcodeWord, 4);
    if (!spans_.overlaps_regions(opcode_at, opcode_at + 4))
      CRT_FUZZ_CHECK(*after.word(address + kOpcodeWord) == *before.word(address + kOpcodeWord));
    const std::size_t error_at = *before.offset(address + kErrorWord, 4);
    if (!served) {
      CRT_FUZZ_CHECK(*after.word(address + kErrorWord) == kNotImplementedForDsp);
    } else if (serve::writes_error_word(opcode) && !spans_.overlaps_regions(error_at, error_at + 4)) {
      CRT_FUZZ_CHECK(*after.raw_word(address + kErrorWord) != kUnwrittenError);
    }
  }

  void check_exit(const serve::WindowView& before, std::uint32_t address) {
    const std::vector<serve::ExitReport> reports = serve::take_exit_reports();
    CRT_FUZZ_CHECK(reports.size() == 1);
    CRT_FUZZ_CHECK(reports[0].node_number == node_);
    CRT_FUZZ_CHECK(reports[0].exit_code ==
                   static_cast<std::int32_t>(*before.word(address + kResultWord)));
    CRT_FUZZ_CHECK(gTerminateCalls == 1);
    exited_ = true;
  }

  const serve::ServeInput& input_;
  GuardedWindow window_;
  const bool same_;
  const std::int32_t node_;
  bool registered_ = false;
  bool exited_ = false;
  bool environment_changed_ = false;
  std::uint32_t args_size_ = 0;
  serve::WritableSpans spans_;
  serve::IssuedHandles handles_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  gScratch = crt_fuzz::enter_scratch_sandbox(argc, argv, kScratchBytes);
  gEnvironment = std::make_unique<serve::EnvironmentSnapshot>();
  gTrace = std::getenv("SERVE_FUZZ_TRACE") != nullptr;
  // A line for every unreachable block would drown the fuzzer's own output.
  platform::debug_output_set_sink(drop_diagnostic, nullptr);
  RPCServ_init(serve::fuzz_callbacks());
  serve::install_socket_watchdog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const serve::ServeInput input = serve::parse_serve_input({data, size});
  serve::renew_scratch(gScratch);
  const int free_before = serve::lowest_free_descriptor();
  gTerminateCalls = 0;
  serve::take_exit_reports();

  // Process-wide, read when the node registers: set before it.
  RPCServ_set_same_byte_order(input.same_byte_order());
  {
    Run run(input);
    run.register_node();
    for (std::size_t i = 0; i < input.block_offsets.size(); ++i) run.serve_block(i);
    run.finish();
  }
  CRT_FUZZ_CHECK(serve::take_exit_reports().empty());
  CRT_FUZZ_CHECK(serve::lowest_free_descriptor() == free_before);
  return 0;
}
